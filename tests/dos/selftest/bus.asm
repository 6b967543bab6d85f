; .COM: a known bill of bus bytes and 8088 clocks (harness_test.cpp adds it
; up per instruction); DOS reads the message itself, which is not billed.
        cpu 8086
        org 100h
        mov si, src
        mov di, dst
        mov cx, 4
        rep movsw               ; 4 word reads and 4 word writes
        mov cl, 3
        shl ax, cl
        push ax
        pop bx
        cmp cl, 3
        je .taken
        nop
.taken: jne .taken              ; not taken
        mov [word_var], ax
        add [word_var], ax
        mov dx, msg
        mov ah, 9
        int 21h
        mov ax, 4C00h
        int 21h
msg:    db 'bus$'
src:    dw 1, 2, 3, 4
word_var: dw 0
dst:
