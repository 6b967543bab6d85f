; DOS program for the DOSBox test: `LZT name` reads name.IN (csize word,
; usize word, payload), decodes it with the stub's decoder into a buffer
; fenced by guard bytes, and writes name.OUT: the verdict byte (0 = CF
; clear), the guard byte (0 = nothing written outside the usize bytes) and,
; on success, the output.
        BITS 16
        CPU 386
        org 0x100

GUARD   equ 64
FENCE   equ 0x5A

        mov     si, 0x81                ; command tail
.skip:  lodsb
        cmp     al, ' '
        je      .skip
        dec     si
        mov     di, fname
        mov     cx, 8
.copy:  lodsb
        cmp     al, ' '
        jbe     .named
        stosb
        loop    .copy
.named: mov     [name_end], di
        mov     dword [di], '.IN'
        mov     ax, 0x3D00
        mov     dx, fname
        int     0x21
        jc      fail
        xchg    bx, ax
        mov     ah, 0x3F
        mov     cx, 4
        mov     dx, hdr
        int     0x21
        jc      fail
        mov     cx, [hdr]
        cmp     cx, 17408
        ja      fail
        mov     ah, 0x3F
        mov     dx, src
        int     0x21
        jc      fail
        mov     ah, 0x3E
        int     0x21

        mov     di, guard_lo            ; fence the whole output area
        mov     cx, fence_end - guard_lo
        mov     al, FENCE
        rep     stosb
        mov     si, src
        mov     cx, [hdr]
        mov     di, dst
        mov     dx, [hdr+2]
        call    lzma_decode
        setc    [result]

        mov     al, FENCE
        mov     di, guard_lo
        mov     cx, GUARD
        repe    scasb
        jne     .broken
        mov     di, dst
        add     di, [hdr+2]
        mov     cx, fence_end
        sub     cx, di
        repe    scasb
        je      .write
.broken:
        mov     byte [result+1], 1
.write: mov     di, [name_end]
        mov     dword [di], '.OUT'
        mov     byte [di+4], 0
        mov     ah, 0x3C
        xor     cx, cx
        mov     dx, fname
        int     0x21
        jc      fail
        xchg    bx, ax
        mov     ah, 0x40
        mov     cx, 2
        mov     dx, result
        int     0x21
        cmp     byte [result], 0
        jne     .close
        mov     ah, 0x40
        mov     cx, [hdr+2]
        mov     dx, dst
        int     0x21
.close: mov     ah, 0x3E
        int     0x21
        mov     ax, 0x4C00
        int     0x21
fail:   mov     ax, 0x4C01
        int     0x21

%include "depack/lzma.asm"

        section .bss
hdr:        resw 2
result:     resb 2
fname:      resb 16
name_end:   resw 1
src:        resb 17408
guard_lo:   resb GUARD
dst:        resb 16384
            resb GUARD
fence_end:
