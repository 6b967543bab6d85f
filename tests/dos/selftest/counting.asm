; .COM: three REP string instructions with 1000, 0 and 10 iterations among
; 15 instructions.
        cpu 8086
        org 100h
buf     equ 1000h
buf2    equ 2000h
        push cs
        pop es
        mov di, buf
        mov cx, 1000
        mov al, 0
        rep stosb
        xor cx, cx
        rep movsb
        mov si, buf
        mov di, buf2
        mov cx, 50
        mov byte [buf + 9], 1
        repe cmpsb
        mov ax, 4C00h
        int 21h
