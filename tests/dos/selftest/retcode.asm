; .COM: starts EXIT7.COM, then asks 4Dh for its return code twice; DOS
; hands it out once, so the second answer must be 0. Exits with the first
; answer, 1 when EXEC failed, 99 when the second answer was not 0.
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
        mov al, 1
        jc .exit
        mov ah, 4Dh
        int 21h
        mov bl, al
        mov ah, 4Dh
        int 21h
        test ax, ax
        mov al, 99
        jnz .exit
        mov al, bl
.exit:  mov ah, 4Ch
        int 21h
child:  db 'EXIT7.COM', 0
tail:   db 0, 13
params: dw 0, tail, 0, 5Ch, 0, 6Ch, 0
