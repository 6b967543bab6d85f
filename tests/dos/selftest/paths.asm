; .COM: asks 60h (truename) for the full path of each name in a list, then
; creates GONE.TXT and deletes it twice through 41h: the second must fail.
; Exits 0, or with the number of the step that went wrong.
        cpu 8086
        org 100h
        mov si, names
.next:  cmp byte [si], 0
        je .delete
        mov di, buffer
        mov ah, 60h
        int 21h                 ; a failure is the test's to read from the trace
.skip:  lodsb
        test al, al
        jnz .skip
        jmp .next
.delete:
        mov dx, gone
        xor cx, cx
        mov ah, 3Ch
        int 21h
        mov al, 1
        jc fail
        mov bx, ax
        mov ah, 3Eh
        int 21h
        mov dx, gone
        mov ah, 41h
        int 21h
        mov al, 2
        jc fail
        mov dx, gone
        mov ah, 41h
        int 21h
        mov al, 3
        jnc fail
        mov al, 0
fail:   mov ah, 4Ch
        int 21h
gone:   db 'GONE.TXT', 0
names:  db 'setup.exe', 0
        db 'C:\A.TXT', 0
        db 'c:b.txt', 0
        db '.\X\..\C.TXT', 0
        db 'C:/D/E.TXT', 0
        db 'D:X.TXT', 0
        db '..\ESCAPE.TXT', 0
        db 0
buffer: times 128 db 0
