; aPLib depacker: turns one aplib chunk payload into exactly usize bytes.
;
; aplib_decode
;   in:  SI = payload, CX = csize, DI = output, DX = usize; DS = ES
;   out: CF clear when exactly usize bytes came out of at most csize payload
;        bytes; CF set when the stream would write past usize, copy from
;        before the output start, read past csize, or ends short
;   clobbers AX BX CX DX SI DI BP
;
; Tag bits live in DL with a sentinel bit below them, so one add both yields
; the next bit and tells when the tag byte is used up. BP holds the output
; end, the hottest bound. Whether the last command was a literal is kept in
; the program counter: two command loops, one for each state.
;
; Gamma codes are read by a subroutine, the one place where a call pays
; for its bytes; the command bits stay inline.
;
; Literals check only the output bound; each match also checks the input, so
; a stream that runs past csize is caught within one match (what it reads
; meanwhile stays inside the stub's own buffers) and at the end marker.

%macro APL_GETBIT 0                     ; CF = next tag bit
        add     dl, dl
        jnz     %%have
        mov     dl, [si]
        inc     si
        adc     dl, dl
%%have:
%endmacro


aplib_decode:
        mov     [g_dep_sp], sp
        mov     bp, di
        add     bp, dx
        mov     [g_dep_out_start], di
        add     cx, si
        mov     [g_dep_in_end], cx
        mov     word [g_apl_prev], 0xFFFF ; no match yet: beyond any output
        mov     dl, 0x80                ; no tag byte held
apl_literal:                            ; the first byte is one, untagged
        cmp     di, bp
        jae     apl_fault
        movsb
apl_after_literal:
        APL_GETBIT
        jnc     apl_literal
        APL_GETBIT
        jnc     apl_gamma_after_literal
        APL_GETBIT
        jnc     apl_short
apl_nibble:                             ; 111 + 4 bits: one byte from up to
        mov     bx, 0x10                ; 15 back, or a zero byte
apl_nibble_bit:
        APL_GETBIT
        adc     bl, bl
        jnc     apl_nibble_bit
        cmp     di, bp
        jae     apl_fault
        mov     al, bl
        test    al, al
        jz      apl_put_byte
        mov     cx, di
        sub     cx, [g_dep_out_start]
        cmp     cx, bx
        jb      apl_fault
        neg     bx
        mov     al, [bx+di]
apl_put_byte:
        stosb
        jmp     short apl_after_literal

apl_fault:
        mov     sp, [g_dep_sp]          ; also out of apl_gamma
        DEPACK_LEAVE
        stc
        ret

; apl_gamma: CX = next gamma value (2 and up).
apl_gamma:
        mov     cx, 1
.more:  APL_GETBIT
        adc     cx, cx
        js      apl_fault               ; no valid length or offset gets near
        APL_GETBIT
        jc      .more
        ret

apl_short:
        ; 110 + byte: offset 1..127 from its upper bits, length 2 or 3
        lodsb
        mov     cx, 1
        shr     al, 1
        adc     cl, cl
        cbw
        xchg    ax, bx
        test    bx, bx
        jz      apl_end_marker
        mov     [g_apl_prev], bx
        jmp     apl_match
apl_end_marker:
        cmp     cl, 2                   ; byte 0 ends; byte 1 is offset 0
        jne     apl_fault
        cmp     si, [g_dep_in_end]
        ja      apl_fault
        cmp     di, bp
        jne     apl_fault
        DEPACK_LEAVE
        clc
        ret

apl_gamma_after_literal:
        call    apl_gamma
        sub     cx, 3
        jb      apl_repeat              ; gamma 2 right after a literal
        jmp     short apl_far

apl_gamma_after_match:
        call    apl_gamma
        dec     cx
        dec     cx
apl_far:
        test    ch, ch
        jnz     apl_fault               ; offset of 64 KiB or more
        mov     bh, cl
        mov     bl, [si]
        inc     si
        or      bx, bx
        jz      apl_fault
        mov     [g_apl_prev], bx
        call    apl_gamma
        cmp     bx, 32000
        jae     apl_plus2
        cmp     bx, 1280
        jae     apl_plus1
        cmp     bx, 128
        jae     apl_match
apl_plus2:
        inc     cx
apl_plus1:
        inc     cx
        jmp     short apl_match

apl_repeat:
        call    apl_gamma
        mov     bx, [g_apl_prev]

apl_match:                              ; BX = offset, CX = length
        mov     ax, bp
        sub     ax, di
        cmp     ax, cx
        jb      apl_fault_late
        mov     ax, di
        sub     ax, [g_dep_out_start]
        cmp     ax, bx
        jb      apl_fault_late
        cmp     si, [g_dep_in_end]
        ja      apl_fault_late
        mov     ax, di
        sub     ax, bx
        cmp     bx, COPY_WIDTH
        xchg    ax, si                  ; AX keeps the stream position
        jb      apl_close_copy
        COPY_WIDE
        jmp     short apl_copied
apl_close_copy:
        rep movsb
apl_copied:
        xchg    ax, si
apl_after_match:
        APL_GETBIT
        jnc     apl_literal
        APL_GETBIT
        jnc     apl_gamma_after_match
        APL_GETBIT
        jnc     apl_short
        jmp     apl_nibble

apl_fault_late:                         ; the same exit, in short-jump reach
        mov     sp, [g_dep_sp]          ; of the match checks
        DEPACK_LEAVE
        stc
        ret

