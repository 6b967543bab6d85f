; HELLO.COM: the program the demo archive starts after extracting. It prints
; its command tail, so the run shows what the stub passed to DOS EXEC.
        cpu     8086
        org     100h
start:  mov     dx, msg
        mov     ah, 9
        int     21h
        mov     cl, [80h]               ; tail length
        xor     ch, ch
        mov     si, 81h
.next:  jcxz    .done
        lodsb
        mov     dl, al
        mov     ah, 2
        int     21h
        dec     cx
        jmp     .next
.done:  mov     dx, crlf
        mov     ah, 9
        int     21h
        mov     ax, 4C00h
        int     21h
msg     db      'HELLO.COM started with tail:$'
crlf    db      13, 10, '$'
