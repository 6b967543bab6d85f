; .COM: finds the processor as a DOS program would and exits with its tier:
; 0 8086, 1 286, 2 386, 3 486, 4 Pentium, 5 Pentium MMX, 6 Pentium II,
; 7 Pentium III. Each step runs only where the one before found its CPU.
        cpu 8086
        org 100h
        xor bp, bp              ; BP = the tier found so far (CPUID keeps it)
        pushf
        pop ax
        and ah, 0Fh             ; 8086: bits 12..15 come back set
        push ax
        popf
        pushf
        pop ax
        cmp ah, 0F0h
        jae done
        inc bp
        or ah, 70h              ; 286: bits 12..14 stay clear in real mode
        push ax
        popf
        pushf
        pop ax
        test ah, 70h
        jz done
        inc bp
        cpu 386
        pushfd
        pop eax
        mov ecx, eax
        xor eax, 1 << 18        ; 386: AC does not set
        push eax
        popfd
        pushfd
        pop eax
        xor eax, ecx
        bt eax, 18
        jnc done
        inc bp
        mov eax, ecx
        xor eax, 1 << 21        ; 486 without CPUID: ID does not flip
        push eax
        popfd
        pushfd
        pop eax
        xor eax, ecx
        bt eax, 21
        jnc done
        inc bp
        cpu P3
        xor eax, eax
        cpuid
        cmp eax, 1
        jb done
        mov eax, 1
        cpuid
        bt edx, 23              ; MMX
        jnc done
        inc bp
        bt edx, 15              ; CMOV
        jnc done
        inc bp
        bt edx, 25              ; SSE
        jnc done
        inc bp
done:   mov ax, bp
        mov ah, 4Ch
        int 21h
