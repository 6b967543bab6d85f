; .COM: asks for extended open (DOS 4.0).
        cpu 8086
        org 100h
        mov ax, 6C00h
        int 21h
        mov ax, 4C00h
        int 21h
