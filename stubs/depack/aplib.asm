; aPLib depacker: turns one aplib chunk payload into exactly usize bytes.
;
; aplib_decode
;   in:  SI = payload, CX = csize, DI = output, DX = usize; DS = ES; the
;        output starts on a paragraph and the payload lies after its start
;        in the same 64 KiB
;   out: CF clear when exactly usize bytes came out of at most csize payload
;        bytes; CF set when the stream would write past usize, copy from
;        before the output start, read past csize, or ends short
;   clobbers AX BX CX DX SI DI BP
;
; The stream is decoded in a segment that starts at the output, so DI counts
; the bytes written and a match source di - offset lies inside the output
; exactly when that subtraction does not borrow; the payload end waits on
; the stack for the end marker.
;
; Registers: SI stream, DI output, BP output end, BX offset of the last
; match (usize before the first, so a repeat then borrows), CX zero between
; commands (gamma codes count up from it, every copy leaves it so), DL tag
; bits above a sentinel bit, DH the page (high byte) of the payload end, AX
; the stream position during a copy.
;
; `add dl, dl` yields the next tag bit in CF; ZF means the sentinel came out
; and a new tag byte is due. That refill is out of line (APL_COLD areas
; after the hot code), so the common path takes no jump for it. Whether the
; last command was a literal is kept in the program counter: two command
; dispatches, which share the commands themselves; the one thing a far
; match reads differently after a literal, the bias of its high part, comes
; along in AL. Gamma codes are read inline, their first two bit pairs
; unrolled (one for the rarer repeat length); the longer ones go on in a
; shared routine. Every tier runs the same code: matches are short, so a
; word or dword copy saves fewer steps than its set-up costs.
;
; Literals check only the output bound. Every match also checks the input
; page, and the end marker the exact input end, so a stream that runs past
; csize is refused at the next match or at the end; what it reads meanwhile
; stays inside the stub's own buffers (no command but a far match reads more
; than a literal does per output byte, and a far match is itself a match).

%include "depack/aplib_format.inc"

; The far length step tests the offset's bytes: the near bound is the low
; byte's sign, the mid bound a whole high byte; a repeat is the first gamma
; value that no far high part takes.
%if APLIB_NEAR_OFFSET != 128 || APLIB_MID_OFFSET % 256 != 0
  %error "aplib_decode expects the near offset bound 128, the mid one a multiple of 256"
%endif
%if APLIB_REPEAT_MATCH_GAMMA != APLIB_HIGH_PART_BIAS
  %error "aplib_decode expects the repeat gamma to be the high part bias"
%endif
; A short match keeps its length in one bit beside the offset and ends the
; stream with a zero byte; the nibble copy reads four bits.
%if APLIB_SHORT_MAX_LENGTH != APLIB_SHORT_MIN_LENGTH + 1 || APLIB_END_MARKER != 0
  %error "aplib_decode expects a one-bit short length and a zero end marker"
%endif
%if APLIB_NIBBLE_MAX_OFFSET != 15
  %error "aplib_decode expects a four-bit nibble offset"
%endif

%assign apl_cold_made 0                 ; out-of-line pieces queued
%assign apl_cold_done 0                 ; and emitted

%macro APL_QUEUE 1+                     ; one line for the next APL_COLD
  %assign apl_cold_made apl_cold_made + 1
  %xdefine apl_cold_%[apl_cold_made] %1
%endmacro

%macro APL_REFILL 0                     ; new tag byte; CF = its first bit
        mov     dl, [si]
        inc     si
        adc     dl, dl
%endmacro

%macro APL_STUB_BACK 2                  ; label, where the bit is taken
%1:     APL_REFILL
        jmp     %2
%endmacro

%macro APL_STUB_BRANCH 3                ; label, target of 0, target of 1
%1:     APL_REFILL
        jnc     %2
        jmp     %3
%endmacro

; APL_BIT_ADC reg: reg = 2 * reg + next bit
%macro APL_BIT_ADC 1
        add     dl, dl
        jz      %%refill
%%take: adc     %1, %1
        APL_QUEUE APL_STUB_BACK %%refill, %%take
%endmacro

; APL_BIT_ZERO_TO label: jumps there on a 0 bit, falls through on a 1
%macro APL_BIT_ZERO_TO 1
        add     dl, dl
        jnc     %1
        APL_ONE_LANDS %1
%endmacro

; APL_ONE_LANDS label: stands where `add dl, dl` and a jump on carry land;
; label is where a 0 bit goes
%macro APL_ONE_LANDS 1
        jz      %%refill
%%one:
        APL_QUEUE APL_STUB_BRANCH %%refill, %1, %%one
%endmacro

; APL_COLD [label]: the out-of-line pieces queued since the last APL_COLD,
; after a way to the failure exit at label when one is named; stands where
; execution never falls through
%macro APL_COLD 0-1
  %if %0 == 1
%1:     jmp     apl_fault
  %endif
  %rep 1000
    %if apl_cold_done == apl_cold_made
      %exitrep
    %endif
    %assign apl_cold_done apl_cold_done + 1
        apl_cold_%[apl_cold_done]
  %endrep
%endmacro

; APL_GAMMA width[, 1]: CX from 1 to the gamma value; width 8 refuses
; values over 255 (CH stays 0), width 16 values over 32767. Two bit pairs
; inline, or one where the code is rarer; longer codes, about one in four,
; go on in apl_gamma_more8/16.
%macro APL_GAMMA 1-2 2
        APL_BIT_ADC cl
        APL_BIT_ZERO_TO %%done
  %if %2 == 1
        call    apl_gamma_more%1
  %else
        APL_BIT_ADC cl
        add     dl, dl
        jc      %%long
        APL_QUEUE APL_GAMMA_LONG %%long, %%done, %1
  %endif
%%done:
%endmacro

%macro APL_GAMMA_LONG 3                 ; label, return, width
%1:     call    apl_gamma_on%3          ; with the flags of the bit
        jmp     %2
%endmacro

; apl_gamma_more8/16: the rest of a gamma code whose first pairs went into
; CX and said more follows; entered there for the next pair, or at
; apl_gamma_on8/16 with the flags of the `add dl, dl` that took the last
; pair's second bit. A code too long for the width leaves by
; apl_gamma_overflow.
%macro APL_GAMMA_MORE 2                 ; width, its register
apl_gamma_more%1:
        add     dl, dl
        jnz     %%bit
        APL_REFILL
%%bit:  adc     %2, %2
  %if %1 == 8
        jc      apl_gamma_overflow
  %else
        js      apl_gamma_overflow
  %endif
        add     dl, dl
apl_gamma_on%1:
        jnz     %%next
        APL_REFILL
%%next: jc      apl_gamma_more%1
        ret
%endmacro


        APL_GAMMA_MORE 8, cl
        APL_GAMMA_MORE 16, cx

apl_short:                              ; after 110, a byte: 0 ends the
        lodsb                           ; stream, 1 is offset 0; else offset
        shr     al, 1                   ; 1..127 from its upper bits, length
        jz      apl_end                 ; 2 or 3
        adc     cl, APLIB_SHORT_MIN_LENGTH
        cbw
        xchg    ax, bx
        jmp     apl_match
apl_end:
        jc      apl_fault
        cmp     di, bp
        jne     apl_fault
        pop     ax
        push    ax
        cmp     ax, si                  ; CF set when it read past csize
        jmp     short apl_leave
apl_gamma_overflow:
        pop     ax                      ; out of apl_gamma_more
apl_fault:
        stc
apl_leave:
        pop     ax
        pop     ds
        push    ds
        pop     es
        ret

aplib_decode:
        push    ds
        mov     bp, dx                  ; the output end
        add     cx, si
        sub     cx, di
        push    cx                      ; the payload end
        mov     dh, ch                  ; matches check the input page
        sub     si, di
        mov     cl, 4
        shr     di, cl
        mov     ax, ds
        add     ax, di
        mov     ds, ax
        mov     es, ax
        xor     di, di
        xor     cx, cx
        mov     bx, bp                  ; no match yet: a repeat borrows
        mov     dl, 0x40                ; a 0 bit, then no tag byte held:
                                        ; the first byte is a literal
apl_after_literal:
        add     dl, dl
        jc      apl_al_1
apl_literal:
        cmp     di, bp
        jae     apl_fault
        movsb
        add     dl, dl
        jnc     apl_literal
apl_al_1:
        APL_ONE_LANDS apl_literal
        mov     al, APLIB_HIGH_PART_BIAS + 1
        APL_BIT_ZERO_TO apl_10
apl_11:
        APL_BIT_ZERO_TO apl_short
apl_nibble:                             ; after 111, four bits: a zero byte
        cmp     di, bp                  ; or one byte from 1 to 15 back
        jae     apl_fault
        mov     ax, 0x10                ; the bits come in below a marker
.bits:  APL_BIT_ADC al                  ; that leaves after the fourth
        APL_BIT_ADC al
        jnc     .bits
        jz      apl_zero_byte
        neg     ax
        add     ax, di
        jnc     apl_fault
        xchg    ax, si
        movsb
        xchg    ax, si
        jmp     apl_after_literal
apl_zero_byte:
        stosb
        jmp     apl_after_literal
        APL_COLD

apl_repeat:                             ; after a literal, the repeat gamma:
                                        ; reuse the last offset
        mov     cl, 1
        APL_GAMMA 16, 1
        jmp     apl_match
        APL_COLD

apl_10:                                 ; a far or repeat match; AL = the
        inc     cx                      ; bias of the high part, one more
        APL_GAMMA 8                     ; after a literal, where the value
        sub     cl, al                  ; under it is a repeat
        jb      apl_repeat
apl_far:                                ; CX = offset / 256: the offset's
        lodsb                           ; low byte, then the length
        mov     ah, cl
        xchg    ax, bx
        mov     cl, 1
        APL_GAMMA 16
        ; lengths grow by 2 below APLIB_NEAR_OFFSET, by 1 from
        ; APLIB_MID_OFFSET (and by 2 from APLIB_FAR_OFFSET, an offset every
        ; chunk refuses, so not applied)
        cmp     bh, APLIB_MID_OFFSET / 256
        jae     .plus1
        test    bh, bh
        jnz     apl_match
        test    bl, bl
        js      apl_match
        jz      apl_match_fault
        inc     cx
.plus1:
        inc     cx
apl_match:                              ; BX = offset, CX = length
        mov     ax, bp
        sub     ax, di
        cmp     ax, cx
        jb      apl_match_fault
        mov     ax, di
        sub     ax, bx
        jb      apl_match_fault
        xchg    ax, si                  ; and the input, to its page
        cmp     ah, dh
        ja      apl_match_fault
        rep movsb
        xchg    ax, si
apl_after_match:
        add     dl, dl
        jnc     apl_am_literal
        APL_ONE_LANDS apl_am_literal
        add     dl, dl
        jc      apl_am_11
apl_am_10:                              ; a far match after a match
        mov     al, APLIB_HIGH_PART_BIAS
        jmp     apl_10
apl_am_11:
        APL_ONE_LANDS apl_am_10
        jmp     apl_11
apl_am_literal:
        cmp     di, bp
        jae     apl_match_fault
        movsb
        jmp     apl_after_literal
        APL_COLD apl_match_fault
