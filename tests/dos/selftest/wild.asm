; .EXE: does one memory access its first argument names, then exits 0:
; a: writes the interrupt table; b: writes the paragraph past its block;
; c: writes the last byte of its block (allowed); d: runs code it copied to
; its bss; e: has DOS read into memory past its block; f: shrinks its block
; to the image, then writes the bss it gave back.
%include "mz.inc"
        MZ_HEADER 64, 512, 0
start:  mov bl, [82h]
        sub bl, 'a'
        xor bh, bh
        shl bx, 1
        jmp [cs:table + bx]
table:  dw ivt, past, last, run_bss, dos_past, shrunk
ivt:    xor ax, ax
        mov es, ax
        mov byte [es:84h], 1
        jmp done
past:   mov es, [2]
        mov byte [es:0], 1
        jmp done
last:   mov ax, [2]
        dec ax
        mov es, ax
        mov byte [es:15], 1
        jmp done
run_bss:
        mov ax, ss
        mov es, ax
        mov word [es:0], 00B8h  ; mov ax, 4C00h / int 21h
        mov word [es:2], 0CD4Ch
        mov byte [es:4], 21h
        push ax
        xor ax, ax
        push ax
        retf
dos_past:
        mov es, [2]             ; where the block ends
        push cs
        pop ds
        mov dx, self
        mov ax, 3D00h
        int 21h
        mov bx, ax
        push es
        pop ds
        xor dx, dx
        mov cx, 16
        mov ah, 3Fh
        int 21h
        jmp done
shrunk: mov bx, 10h + MZ_IMAGE_PARAS
        mov ah, 4Ah             ; ES is still the PSP
        int 21h
        mov ax, ss
        mov es, ax
        mov byte [es:0], 1
done:   mov ax, 4C00h
        int 21h
self:   db 'WILD.EXE', 0
        MZ_END
