; LZMA decoder of the lzma stub: turns one MicroLZMA chunk payload (byte 0 =
; NOT of the properties byte, then a raw LZMA1 range-coded stream without an
; end marker) into exactly `usize` bytes. The output buffer is the dictionary,
; since every chunk is coded alone.
;
; Range and code stay in EBP and EDX for the whole chunk; the rest of the
; state sits in a few BSS words, which keeps SI, DI, BX and CX free for the
; bit-tree walks. Every input byte read, match distance and match length is
; checked, so a damaged payload ends with CF set and nothing outside the
; output buffer and the decoder's own BSS is ever written.
;
; lzma_decode
;   in:  SI = payload, CX = its length, DI = output, DX = expected output
;        length; CS = DS = ES = SS
;   out: CF clear when exactly DX bytes came out of exactly CX payload bytes
;        and the range coder ended flushed; CF set otherwise
;   clobbers AX BX CX DX SI DI BP, the high halves of the 32-bit registers
;   and DF (left clear); needs about 24 bytes of stack
;
; Properties: the host writes lc=3 lp=0 pb=2; any byte below 225 with
; lc + lp <= 3 decodes, since its literal table fits the 7990 probabilities.
;
; BSS: LZMA_BSS_BYTES (16010) bytes from g_lzma_probs on: the probabilities,
; then the decoder's variables.

        CPU 386
        BITS 16

; Probability blocks, in 16-bit words from g_lzma_probs.
LZ_ISMATCH      equ 0                   ; [state][pos_state], 12 x 16
LZ_ISREP        equ 192                 ; [state]
LZ_ISREPG0      equ 204
LZ_ISREPG1      equ 216
LZ_ISREPG2      equ 228
LZ_ISREP0L      equ 240                 ; [state][pos_state]
LZ_POSSLOT      equ 432                 ; [len_state][64]
LZ_SPECPOS      equ 688                 ; 114, distance slots 4 to 13
LZ_ALIGN        equ 802                 ; 16
LZ_LEN          equ 818                 ; choice, choice2, low[16][8], mid[16][8], high[256]
LZ_REPLEN       equ 1332
LZ_LIT          equ 1846                ; 0x300 per literal context
LZ_LIT_CTX_BITS equ 3                   ; largest lc + lp the table holds
LZ_NPROBS       equ LZ_LIT + (0x300 << LZ_LIT_CTX_BITS)
LZ_TOP          equ 1 << 24             ; range below this: shift in a byte

lzma_decode:
        cld
        mov     [lz_sp], sp
        cmp     cx, 5                   ; properties byte and four code bytes
        jb      lz_fail
        add     cx, si
        mov     [lz_src_end], cx
        mov     [lz_dst], di
        mov     [lz_dst_start], di
        add     dx, di
        mov     [lz_dst_end], dx

        ; props = NOT byte 0: lc = props mod 9, lp = props / 9 mod 5,
        ; pb = props / 45
        lodsb
        not     al
        mov     bl, 9
        call    lz_divmod
        mov     [lz_lc], ah
        mov     cl, 8
        sub     cl, ah
        mov     [lz_lc_shift], cl
        mov     bh, ah
        mov     bl, 5
        call    lz_divmod               ; al = pb, ah = lp
        cmp     al, 5
        jae     lz_fail                 ; props >= 225
        add     bh, ah
        cmp     bh, LZ_LIT_CTX_BITS
        ja      lz_fail                 ; literal table would not fit
        mov     cl, al
        call    lz_mask
        mov     [lz_pb_mask], bx
        mov     cl, ah
        call    lz_mask
        mov     [lz_lp_mask], bx

        or      ebp, -1                 ; range
        mov     cx, 4
.code:  shl     edx, 8                  ; code: bytes 1 to 4, big-endian
        lodsb
        mov     dl, al
        loop    .code
        mov     [lz_src], si

        mov     di, g_lzma_probs
        mov     cx, LZ_NPROBS
        mov     ax, 1024                ; every probability starts at one half
        rep     stosw
        xor     ax, ax                  ; then lz_reps and lz_state: all zero
        mov     cx, 5
        rep     stosw

lz_loop:
        mov     di, [lz_dst]
        cmp     di, [lz_dst_end]
        je      lz_done
        mov     ax, di
        sub     ax, [lz_dst_start]
        and     ax, [lz_pb_mask]
        mov     [lz_pos_state], ax
        mov     bx, [lz_state]
        shl     bx, 4
        add     bx, ax
        add     bx, bx
        add     bx, g_lzma_probs + LZ_ISMATCH*2
        call    lz_bit
        jc      lz_match

        ; Literal: its context is the top lc bits of the previous byte and
        ; the low lp bits of the position.
        mov     si, di
        xor     ax, ax
        sub     si, [lz_dst_start]
        jz      .first
        mov     al, [di-1]
.first: and     si, [lz_lp_mask]
        mov     cl, [lz_lc]
        shl     si, cl
        mov     cl, [lz_lc_shift]
        shr     ax, cl
        add     ax, si
        imul    si, ax, 0x300*2
        add     si, g_lzma_probs + LZ_LIT*2
        mov     di, 1
        cmp     byte [lz_state], 7
        jb      .plain
        ; After a match, the byte at rep0 steers the probabilities until the
        ; first bit that differs from it.
        mov     bx, [lz_dst]
        sub     bx, [lz_reps]
        mov     cl, [bx-1]
.matched:
        mov     bx, di
        shl     cl, 1
        mov     ch, 0
        adc     ch, 1                   ; 1 + match bit
        mov     bh, ch                  ; node + 0x100 or 0x200
        add     bx, bx
        add     bx, si
        call    lz_bit
        adc     di, di
        cmp     di, 0x100
        jae     .out
        mov     ax, di
        xor     al, ch
        shr     al, 1
        jc      .matched                ; bit equals the match bit
.plain: mov     cx, 0x100
        call    lz_tree
.out:   xchg    ax, di
        mov     di, [lz_dst]
        stosb
        mov     [lz_dst], di
        mov     al, [lz_state]          ; 0-3 -> 0, 4-9 -> -3, 10-11 -> -6
        sub     al, 3
        jnc     .s1
        mov     al, 0
.s1:    cmp     al, 7
        jb      .s2
        sub     al, 3
.s2:    mov     [lz_state], al
        jmp     lz_loop

lz_match:
        mov     bx, [lz_state]
        add     bx, bx
        add     bx, g_lzma_probs + LZ_ISREP*2
        call    lz_bit
        jc      lz_rep

        mov     ax, 0x0A07
        call    lz_set_state
        mov     si, g_lzma_probs + LZ_LEN*2
        call    lz_len
        push    di                      ; length - 2
        cmp     di, 3
        jb      .ls
        mov     di, 3
.ls:    shl     di, 7                   ; 64 slot probabilities per length state
        lea     si, [di + g_lzma_probs + LZ_POSSLOT*2]
        mov     cx, 64
        call    lz_tree1
        and     di, 63                  ; slot
        movzx   edi, di
        cmp     di, 4
        jb      .dist                   ; slots 0-3 are the distance itself
        mov     cx, di
        shr     cx, 1
        dec     cx                      ; cl = number of bits below the top two
        mov     si, di
        and     di, 1
        or      di, 2
        shl     edi, cl
        cmp     cl, 6
        jae     .direct
        neg     si                      ; slots 4-13: reverse tree at dist - slot
        add     si, di
        add     si, si
        add     si, g_lzma_probs + LZ_SPECPOS*2
        mov     ax, 1
        shl     ax, cl
        xchg    ax, cx
        jmp     .rev
.direct:
        sub     cl, 4                   ; fixed-probability bits, then 4 align bits
        xor     esi, esi
.dbit:  call    lz_norm
        shr     ebp, 1
        cmp     edx, ebp
        jb      .d0
        sub     edx, ebp
.d0:    cmc
        adc     esi, esi
        loop    .dbit
        shl     esi, 4
        add     edi, esi
        mov     si, g_lzma_probs + LZ_ALIGN*2
        mov     cx, 16
.rev:   push    edi
        call    lz_rtree
        pop     edi
        or      di, ax
.dist:  mov     eax, edi
        shr     eax, 16
        jnz     lz_fail                 ; far beyond any chunk, or an end marker
        xchg    ax, di
        mov     bx, 6                   ; rep3..rep1 := rep2..rep0
        call    lz_shift_reps
        pop     cx
        jmp     lz_copy

lz_rep:
        mov     bx, [lz_state]
        add     bx, bx
        add     bx, g_lzma_probs + LZ_ISREPG0*2
        call    lz_bit
        jc      .older
        mov     bx, [lz_state]
        shl     bx, 4
        add     bx, [lz_pos_state]
        add     bx, bx
        add     bx, g_lzma_probs + LZ_ISREP0L*2
        call    lz_bit
        jc      .len
        mov     ax, 0x0B09              ; one byte from rep0
        call    lz_set_state
        mov     cx, -1
        jmp     lz_copy
.older: mov     cx, 2                   ; IsRepG1 then IsRepG2 pick rep1..rep3
.g:     add     bx, (LZ_ISREPG1 - LZ_ISREPG0)*2
        call    lz_bit
        jnc     .pick
        inc     cx
        inc     cx
        cmp     cx, 6
        jb      .g
.pick:  mov     bx, cx
        mov     ax, [lz_reps + bx]
        call    lz_shift_reps
.len:   mov     ax, 0x0B08
        call    lz_set_state
        mov     si, g_lzma_probs + LZ_REPLEN*2
        call    lz_len
        mov     cx, di

; CX = length - 2 (-1 for one byte), rep0 = distance - 1.
lz_copy:
        inc     cx
        inc     cx
        mov     di, [lz_dst]
        mov     ax, di
        sub     ax, [lz_dst_start]
        cmp     [lz_reps], ax
        jae     lz_fail                 ; reaches before the start of the output
        mov     ax, [lz_dst_end]
        sub     ax, di
        cmp     ax, cx
        jb      lz_fail                 ; runs past the expected size
        mov     si, di
        sub     si, [lz_reps]
        dec     si
        rep     movsb                   ; bytewise, so overlapping copies repeat
        mov     [lz_dst], di
        jmp     lz_loop

lz_done:
        call    lz_norm                 ; the encoder's last shift
        mov     ax, [lz_src]
        cmp     ax, [lz_src_end]
        jne     lz_fail                 ; payload bytes left over
        test    edx, edx                ; a flushed coder ends at zero (CF clear)
        jnz     lz_fail
        ret

lz_fail:
        mov     sp, [lz_sp]
        stc
        ret

; AL = AL / BL, AH = AL mod BL.
lz_divmod:
        xor     ah, ah
        div     bl
        ret

; BX = (1 << CL) - 1.
lz_mask:
        mov     bx, 1
        shl     bx, cl
        dec     bx
        ret

; State after a match kind: AL if the state was below 7 (after a literal),
; AH otherwise.
lz_set_state:
        cmp     byte [lz_state], 7
        jb      .s
        mov     al, ah
.s:     mov     [lz_state], al
        ret

; rep[BX/2] .. rep[1] := rep[BX/2 - 1] .. rep[0]; rep0 := AX.
lz_shift_reps:
        mov     cx, [lz_reps + bx - 2]
        mov     [lz_reps + bx], cx
        dec     bx
        dec     bx
        jnz     lz_shift_reps
        mov     [lz_reps], ax
        ret

; Match length from the coder at SI; out DI = length - 2 (0-271).
lz_len:
        mov     bx, si
        mov     ax, [lz_pos_state]
        shl     ax, 4
        add     ax, 4                   ; past choice and choice2
        add     si, ax
        call    lz_bit
        jnc     .low
        inc     bx
        inc     bx
        add     si, 8*16*2              ; mid trees
        call    lz_bit
        mov     cx, 8
        jnc     lz_tree1                ; DI = 8 + value: already length - 2
        lea     si, [bx + 2 + 2*8*16*2] ; high tree
        mov     cx, 256
        call    lz_tree1
        sub     di, 256 - 16
        ret
.low:   mov     cx, 8
        call    lz_tree1
        sub     di, 8
        ret

; Reverse bit tree at SI, CX = 1 << bits; out AX = value (first bit lowest).
lz_rtree:
        call    lz_tree1
        xor     ax, ax
.r:     shr     di, 1
        rcl     ax, 1
        cmp     di, 1
        jne     .r
        ret

; Bit tree at SI (node 1 first), CX = 1 << bits; out DI = CX + value.
; lz_tree goes on from the node already in DI.
lz_tree1:
        mov     di, 1
lz_tree:
        mov     bx, di
        add     bx, bx
        add     bx, si
        call    lz_bit
        adc     di, di
        cmp     di, cx
        jb      lz_tree
        ret

; One bit with the adaptive probability at BX; out CF = bit. Clobbers EAX.
lz_bit:
        cmp     ebp, LZ_TOP
        jae     .go
        call    lz_shift
.go:    push    ecx
        movzx   ecx, word [bx]
        mov     eax, ebp
        shr     eax, 11
        imul    eax, ecx                ; bound = (range >> 11) * prob
        cmp     edx, eax
        jae     .one
        mov     ebp, eax
        mov     ax, 2048
        sub     ax, cx
        shr     ax, 5
        add     [bx], ax                ; stays below 2048: CF clear
        pop     ecx
        ret
.one:   sub     ebp, eax
        sub     edx, eax
        shr     cx, 5
        sub     [bx], cx
        pop     ecx
        stc
        ret

; Shift one payload byte into the coder when the range has dropped below
; 2^24; reading past the payload fails the chunk.
lz_norm:
        cmp     ebp, LZ_TOP
        jae     lz_ret
lz_shift:
        push    bx
        mov     bx, [lz_src]
        cmp     bx, [lz_src_end]
        jae     lz_fail
        shl     ebp, 8
        shl     edx, 8
        mov     dl, [bx]
        inc     bx
        mov     [lz_src], bx
        pop     bx
lz_ret: ret

        [section .bss]
        alignb  4
g_lzma_probs:   resw LZ_NPROBS
lz_reps:        resw 4                  ; distance - 1; cleared with lz_state
lz_state:       resw 1
lz_pos_state:   resw 1
lz_dst:         resw 1
lz_dst_start:   resw 1
lz_dst_end:     resw 1
lz_src:         resw 1
lz_src_end:     resw 1
lz_sp:          resw 1
lz_pb_mask:     resw 1
lz_lp_mask:     resw 1
lz_lc:          resb 1
lz_lc_shift:    resb 1                  ; 8 - lc
lz_bss_end:
LZMA_BSS_BYTES  equ lz_bss_end - g_lzma_probs
        __?SECT?__
