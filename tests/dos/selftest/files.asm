; .COM: exercises the file services and exits 0, or with the number of the
; first step that went wrong.
        cpu 8086
        org 100h
%macro STEP 1
        jnc %%ok
        mov al, %1
        jmp fail
%%ok:
%endmacro
        mov dx, data_name
        mov cx, 20h
        mov ah, 3Ch
        int 21h
        STEP 1
        mov bx, ax
        mov dx, abcdef
        mov cx, 6
        mov ah, 40h
        int 21h
        STEP 2
        mov ax, 4200h           ; seek to 2
        xor cx, cx
        mov dx, 2
        int 21h
        STEP 3
        mov dx, xy
        mov cx, 2
        mov ah, 40h
        int 21h
        STEP 4
        mov cx, 6000h           ; 12:00:00
        mov dx, 5A21h           ; 2025-01-01
        mov ax, 5701h
        int 21h
        STEP 5
        mov ah, 3Eh
        int 21h
        STEP 6
        mov dx, data_name
        mov ax, 3D00h
        int 21h
        STEP 7
        mov bx, ax
        mov dx, buffer
        mov cx, 16
        mov ah, 3Fh
        int 21h
        STEP 8
        cmp ax, 6
        mov al, 9
        jne fail
        mov ah, 3Eh
        int 21h
        mov si, refused         ; every one of these names must fail
.next:  cmp byte [si], 0
        je .done
        mov dx, si
        xor cx, cx
        mov ah, 3Ch
        int 21h
        mov al, 10
        jnc fail
.skip:  lodsb
        test al, al
        jnz .skip
        jmp .next
.done:  mov ax, 4C00h
        int 21h
fail:   mov ah, 4Ch
        int 21h
data_name: db 'C:\DATA.TXT', 0
abcdef: db 'abcdef'
xy:     db 'XY'
refused:
        db '..\ESCAPE.TXT', 0
        db 'C:\SUB\X.TXT', 0
        db 'D:X.TXT', 0
        db 'CON', 0
        db 'NUL.TXT', 0
        db 'TOOLONGNAME.TXT', 0
        db 0
buffer:
