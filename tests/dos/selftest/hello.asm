; .EXE: prints through 09h, 40h and 02h, then exits with code 7.
%include "mz.inc"
        MZ_HEADER 16, 256, 0
start:  push cs
        pop ds
        mov dx, greeting
        mov ah, 09h
        int 21h
        mov ah, 40h
        mov bx, 1
        mov cx, rest_len
        mov dx, rest
        int 21h
        mov ah, 02h
        mov dl, '!'
        int 21h
        mov ax, 4C07h
        int 21h
greeting: db 'Hello$'
rest:   db ', world', 13, 10
rest_len equ $ - rest
        MZ_END
