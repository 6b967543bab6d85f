; .COM: shrinks its block to 1000h paragraphs and starts TAIL.COM with the
; tail " A B" and its own environment; exits 0 when EXEC succeeded, else 1.
        cpu 8086
        org 100h
        mov bx, 1000h
        mov ah, 4Ah
        int 21h
        mov [params + 4], cs
        mov dx, child
        mov bx, params
        mov ax, 4B00h
        int 21h
        mov ax, 4C00h
        adc al, 0
        int 21h
child:  db 'TAIL.COM', 0
tail:   db 4, ' A B', 13
params: dw 0, tail, 0, 5Ch, 0, 6Ch, 0
