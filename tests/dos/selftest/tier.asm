; .COM: executes one instruction of the tier its first argument names, a
; (8086) to h (Pentium III), then exits 0.
        cpu P3
        org 100h
        mov bl, [82h]
        sub bl, 'a'
        xor bh, bh
        shl bx, 1
        jmp [table + bx]
table:  dw i8086, i286, i386, i486, ipentium, immx, ip2, ip3
i8086:  mov ax, 1
        jmp done
i286:   push 1234h
        pop ax
        jmp done
i386:   movzx ax, bl
        jmp done
i486:   bswap eax
        jmp done
ipentium:
        rdtsc
        jmp done
immx:   emms
        jmp done
ip2:    cmovz ax, bx
        jmp done
ip3:    sfence
done:   mov ax, 4C00h
        int 21h
