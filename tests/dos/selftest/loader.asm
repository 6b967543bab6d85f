; .EXE: prints its path from the environment and its command tail between
; bars, and exits with one bit set for each thing the loader got wrong.
%include "mz.inc"
        MZ_HEADER 32, 512, 1
start:  xor bp, bp
mz_reloc equ $ + 1
        mov ax, 0               ; relocated to the load segment
        mov bx, cs
        cmp ax, bx
        je .psp
        or bp, 1
.psp:   cmp word [0], 20CDh     ; DS is the PSP, which starts with INT 20h
        je .es
        or bp, 2
.es:    mov ax, ds
        mov bx, es
        cmp ax, bx
        je .top
        or bp, 4
.top:   mov ax, [2]             ; end of the block: exactly what the header asks
        sub ax, bx
        cmp ax, 10h + MZ_IMAGE_PARAS + 32
        je .stack
        or bp, 8
.stack: mov ax, ss
        mov bx, cs
        sub ax, bx
        cmp ax, MZ_IMAGE_PARAS
        jne .badstack
        cmp sp, 512
        je .cr
.badstack:
        or bp, 16
.cr:    mov bl, [80h]
        xor bh, bh
        cmp byte [81h + bx], 13
        je .env
        or bp, 32
.env:   mov es, [2Ch]
        xor di, di
.find:  mov ax, [es:di]         ; the strings end at a double NUL
        inc di
        test ax, ax
        jnz .find
        add di, 3               ; skip the NUL and the count word
        mov si, di
        xor cx, cx
.len:   cmp byte [es:di], 0
        je .print
        inc di
        inc cx
        jmp .len
.print: push ds
        push es
        pop ds
        mov dx, si
        mov bx, 1
        mov ah, 40h
        int 21h
        pop ds
        mov ah, 02h
        mov dl, '|'
        int 21h
        mov cl, [80h]
        xor ch, ch
        mov dx, 81h
        mov bx, 1
        mov ah, 40h
        int 21h
        mov ah, 02h
        mov dl, '|'
        int 21h
        mov ax, bp
        mov ah, 4Ch
        int 21h
        MZ_END
