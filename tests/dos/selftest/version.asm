; .COM: refuses DOS before 3.0 like the stubs do.
        cpu 8086
        org 100h
        mov ah, 30h
        int 21h
        cmp al, 3
        jae .ok
        mov dx, old
        mov ah, 09h
        int 21h
        mov ax, 4C01h
        int 21h
.ok:    mov ax, 4C00h
        int 21h
old:    db 'old DOS$'
