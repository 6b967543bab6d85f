; Flat image for the host tests: the decoder alone, loaded at 0:0100h by the
; emulator runner, which reads the header words to learn where the decoder's
; BSS lies and where to stop, sets the registers and starts at `go`.
        BITS 16
        CPU 386
        org 0x100

        jmp     short go
        dw      g_lzma_probs, lz_bss_end, done, LZMA_BSS_BYTES
go:     call    lzma_decode
done:   hlt

%include "depack/lzma.asm"
