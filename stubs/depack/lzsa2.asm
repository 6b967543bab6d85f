; LZSA2 depacker: turns one lzsa2 raw block into exactly usize bytes.
;
; lzsa2_decode
;   in:  SI = payload, CX = csize, DI = output, DX = usize; DS = ES; the
;        output starts on a paragraph and the payload lies after its start
;        in the same 64 KiB
;   out: CF clear when exactly usize bytes came out of at most csize payload
;        bytes and the block ended with its end marker; CF set when it would
;        write past usize, copy from before the output start, read past
;        csize, or ends short
;   clobbers AX BX CX DX SI DI BP
;
; The block is decoded in a segment that starts at the output, so DI counts
; the bytes written and a match source di - d lies inside the output exactly
; when di + (-d) carries: the distance check is the carry of the sum that
; gives the source.
;
; Two decoders share the state: BX = the match distance negated (the form
; the offset codes yield; the repeat code reuses it), AL = the token, AH =
; the nibble state. The fast one compares DX and BP, the input and output
; ends less a slack, once per command: past that compare a command with
; short literal and match fields cannot run past either end, so only long
; fields are checked again. It is written twice, once for each nibble
; state (no spare nibble; a spare in the low half of AH), so a nibble read
; is never a test: the program counter knows. Near either end, or when a
; long field does not fit within the slack, the exact decoder takes over
; with the true ends and checks every field on its own, to the end marker.
; The fast decoder pays on an 8088, whose bus is the bottleneck, and is
; built for the 8086 tier only: from the 286 on the exact decoder alone is
; fast enough, and the fast one's two copies would cost 700 bytes a blob.

%include "depack/lzsa2_format.inc"

; Token fields as masks: LL whole, its high and its low bit.
LZ2_LITERALS    equ LZSA2_LITERALS_EXTENDED << LZSA2_LITERALS_SHIFT
LZ2_LITERALS_2  equ 2 << LZSA2_LITERALS_SHIFT
LZ2_LITERALS_1  equ 1 << LZSA2_LITERALS_SHIFT
LZ2_OFFSET_BIT6 equ LZSA2_OFFSET_BYTE       ; the middle bit of the offset code

; The distance fields give the distance negated; with Z clear the forms
; start one above their farthest distance (Z set is one less). The nibble
; form's bits go in with the nibble shifted left once; the other two take
; the distance's high byte.
LZ2_NIBBLE_NEG  equ ((-LZSA2_NIBBLE_DISTANCE_MAX) & 0xFF) + 1
LZ2_NIBBLE_NEG_HI equ (-LZSA2_NIBBLE_DISTANCE_MAX) >> 8 & 0xFF
LZ2_BYTE_NEG_HI equ ((-LZSA2_BYTE_DISTANCE_MAX) >> 8 & 0xFF) + 1
LZ2_NIBBLE_BYTE_NEG_HI equ ((-LZSA2_NIBBLE_BYTE_DISTANCE_MAX) >> 8 & 0xFF) + 1

%ifdef TIER_8086
  %define LZ2_FAST_DECODER
%endif

LZ2_IN_SLACK    equ 9       ; token, 2 literals, a 16-bit offset, the length nibble, byte and word
LZ2_OUT_SLACK   equ 10      ; 2 literals and a match of 8

[section .bss]
lz2_sp:                 resw 1      ; stack at entry, for the exits
__SECT__

; LZ2_KEEP_BX_COPY: COPY_WIDE with BX kept.
%macro LZ2_KEEP_BX_COPY 0
%ifdef COPY_WIDE_KEEPS_BX
        COPY_WIDE
%else
        push    bx
        COPY_WIDE
        pop     bx
%endif
%endmacro

; LZ2_SHR8 reg, n: an 8-bit shift right by n; the 8086 loads the count into
; CL, fewer bytes than n single shifts.
%macro LZ2_SHR8 2
%ifdef TIER_8086
        mov     cl, %2
        shr     %1, cl
%else
        shr     %1, %2
%endif
%endmacro

lzsa2_decode:
        test    di, 15
        jnz     .refuse
        cmp     si, di
        jb      .refuse
        push    ds
        mov     [lz2_sp], sp
        mov     ax, di
        SHR_BY  ax, 4
        mov     bx, ds
        add     ax, bx
        mov     ds, ax
        mov     es, ax
        sub     si, di
        xor     di, di
        mov     bp, dx                  ; output end
        mov     dx, si
        add     dx, cx                  ; input end
        jc      lz2_fault
        xor     bx, bx                  ; no match yet: a repeat fails its reach
        xor     ax, ax                  ; no spare nibble
%ifdef LZ2_FAST_DECODER
        cmp     cx, LZ2_IN_SLACK
        jb      lz2_exact_token
        cmp     bp, LZ2_OUT_SLACK
        jb      lz2_exact_token
        sub     dx, LZ2_IN_SLACK - 1
        sub     bp, LZ2_OUT_SLACK - 1
        jmp     lz2_N_token
%else
        jmp     short lz2_exact_token
%endif
.refuse:
        stc
        ret

; ---------------------------------------------------------------------------
; Fast decoder, one copy per nibble state: %1 this state, %2 the other.
; N: no spare nibble. P: AH holds the byte whose low half is the spare.

%macro LZ2_FAST 2
lz2_%1_token:
        cmp     si, dx
        jae     lz2_%1_exact_token
        cmp     di, bp
        jae     lz2_%1_exact_token
        lodsb
        test    al, LZ2_LITERALS
        jz      lz2_%1_offset
        test    al, LZ2_LITERALS_2
        jnz     lz2_%1_two_or_more
        movsb
lz2_%1_offset:                          ; token bits 7..5 pick the code
        test    al, al
        js      lz2_%1_1xx
        test    al, LZ2_OFFSET_BIT6
        jz      lz2_%1_00z
        mov     bl, [si]                ; 01Z: 9 bits, distance 1..512
        inc     si
        mov     bh, LZ2_BYTE_NEG_HI
        test    al, LZSA2_OFFSET_Z
        jz      lz2_%1_length
        dec     bh
lz2_%1_length:                          ; AL = token, BX = -distance
        mov     cl, al
        inc     cx
        and     cx, LZSA2_LENGTH_EXTENDED
        jz      lz2_%1_long_match
        inc     cx
lz2_%1_copy:                            ; CX fits the output: byte by byte
        xchg    bx, si
        add     si, di
        jnc     lz2_%1_fault
        rep movsb
        sub     si, di
        xchg    bx, si
        jmp     lz2_%1_token

lz2_%1_1xx:
        test    al, LZ2_OFFSET_BIT6
        jnz     lz2_%1_11x
        test    al, LZSA2_OFFSET_Z                ; 10Z: 13 bits, distance 513..8704
        jnz     lz2_%1_101
  %ifidn %1, N
        mov     bx, [si]                ; BL the nibble byte, BH the low byte
        inc     si
        inc     si
        mov     ah, bl
        xchg    bl, bh
        LZ2_SHR8 bh, 4
        add     bh, bh
        add     bh, LZ2_NIBBLE_BYTE_NEG_HI
  %else
        mov     bh, ah
        and     bh, 0x0F
        add     bh, bh
        add     bh, LZ2_NIBBLE_BYTE_NEG_HI
        mov     bl, [si]
        inc     si
  %endif
        jmp     lz2_%2_length
lz2_%1_101:
  %ifidn %1, N
        mov     bx, [si]
        inc     si
        inc     si
        mov     ah, bl
        xchg    bl, bh
        LZ2_SHR8 bh, 4
        add     bh, bh
        add     bh, LZ2_NIBBLE_BYTE_NEG_HI - 1
  %else
        mov     bh, ah
        and     bh, 0x0F
        add     bh, bh
        add     bh, LZ2_NIBBLE_BYTE_NEG_HI - 1
        mov     bl, [si]
        inc     si
  %endif
        jmp     lz2_%2_length

lz2_%1_11x:
        test    al, LZSA2_OFFSET_Z
        jnz     lz2_%1_length           ; 111: repeat the last distance
        mov     bx, [si]                ; 110: 16 bits, high byte first
        xchg    bl, bh
        inc     si
        inc     si
        jmp     lz2_%1_length

lz2_%1_00z:                             ; 00Z: 5 bits, distance 1..32
  %ifidn %1, N
        mov     bl, [si]
        inc     si
        mov     ah, bl
        LZ2_SHR8 bl, 3
  %else
        mov     bl, ah
        add     bl, bl
  %endif
        or      bl, LZ2_NIBBLE_NEG
        mov     bh, LZ2_NIBBLE_NEG_HI
        test    al, LZSA2_OFFSET_Z
        jz      lz2_%2_length
        dec     bl
        jmp     lz2_%2_length

lz2_%1_fault:
        jmp     lz2_fault

lz2_%1_two_or_more:
        test    al, LZ2_LITERALS_1
        jnz     lz2_%1_long_literals
        movsw
        jmp     lz2_%1_offset

lz2_%1_long_literals:                   ; a nibble, maybe a byte, maybe a word
  %ifidn %1, N
        mov     ch, [si]
        inc     si
        mov     ah, ch
        LZ2_SHR8 ch, 4
        mov     cl, ch
  %else
        mov     cl, ah
        and     cl, 0x0F
  %endif
        mov     ch, 0
        add     cl, LZSA2_LITERALS_NIBBLE_FIRST
        cmp     cl, LZSA2_LITERALS_BYTE_FIRST
        jne     lz2_%2_literals
        mov     cl, [si]
        inc     si
        cmp     cl, LZSA2_LONG_LITERALS_MARKER
        je      lz2_%1_literal_word
        add     cx, LZSA2_LITERALS_BYTE_FIRST
        jmp     lz2_%2_literals
lz2_%1_literal_word:
        mov     cx, [si]
        inc     si
        inc     si
        jmp     lz2_%2_literals

lz2_%1_literals:                        ; CX literals, this state after the nibble
        add     cx, si                  ; they and the next offset must end
        jc      lz2_%1_exact_literals   ; before the slack, else the exact
        cmp     cx, dx                  ; decoder checks them
        jae     lz2_%1_exact_literals
        sub     cx, si
        add     cx, di
        jc      lz2_%1_exact_literals_out
        cmp     cx, bp
        jae     lz2_%1_exact_literals_out
        sub     cx, di
        LZ2_KEEP_BX_COPY
        jmp     lz2_%1_offset

lz2_%1_long_match:                      ; CX = 0
  %ifidn %1, N
        lodsb                           ; the token is spent
        mov     ah, al
        mov     cl, 4
        shr     al, cl
        mov     cl, al
  %else
        mov     cl, ah
        and     cl, 0x0F
  %endif
        add     cl, LZSA2_LENGTH_NIBBLE_FIRST
        cmp     cl, LZSA2_LENGTH_BYTE_FIRST
        jne     lz2_%2_checked_copy
        lodsb
        cmp     al, LZSA2_EOD_MARKER
        je      lz2_%2_exact_end
        cmp     al, LZSA2_LONG_MATCH_MARKER
        je      lz2_%1_match_word
        mov     cl, al
        add     cx, LZSA2_LENGTH_BYTE_FIRST
        jmp     lz2_%2_checked_copy
lz2_%1_match_word:
        mov     cx, [si]
        inc     si
        inc     si
        jmp     lz2_%2_checked_copy

lz2_%1_checked_copy:                    ; CX = length, BX = -distance
        add     cx, di
        jc      lz2_%1_exact_match
        cmp     cx, bp
        ja      lz2_%1_exact_match
        sub     cx, di
        cmp     bx, -COPY_WIDTH
        ja      lz2_%1_copy
  %ifdef COPY_WIDE_KEEPS_BX
        xchg    bx, si
        add     si, di
        jnc     lz2_%1_fault
        COPY_WIDE
        sub     si, di
        xchg    bx, si
  %else
        push    si
        mov     si, di
        add     si, bx
        jnc     lz2_%1_fault
        COPY_WIDE
        mov     bx, si
        sub     bx, di
        pop     si
  %endif
        jmp     lz2_%1_token

; Hand-overs to the exact decoder, the nibble state put in its form.
lz2_%1_exact_token:
        call    lz2_%1_exact_state
        jmp     lz2_exact_token
lz2_%1_exact_literals:
        sub     cx, si
        call    lz2_%1_exact_state
        jmp     lz2_exact_literals
lz2_%1_exact_literals_out:
        sub     cx, di
        call    lz2_%1_exact_state
        jmp     lz2_exact_literals
lz2_%1_exact_match:
        sub     cx, di
        call    lz2_%1_exact_state
        jmp     lz2_exact_match
lz2_%1_exact_end:
        call    lz2_%1_exact_state
        jmp     lz2_exact_end
lz2_%1_exact_state:
  %ifidn %1, N
        mov     ah, 0
  %else
        or      ah, 0xF0
  %endif
        add     dx, LZ2_IN_SLACK - 1
        add     bp, LZ2_OUT_SLACK - 1
        ret
%endmacro

%ifdef LZ2_FAST_DECODER
        LZ2_FAST N, P
        LZ2_FAST P, N
%endif

; ---------------------------------------------------------------------------
; Exact decoder: DX = input end, BP = output end; AH = 0 (no spare nibble)
; or 0xF0 | the spare.

lz2_fault:
        stc
lz2_leave:
        mov     sp, [cs:lz2_sp]
        pop     ds
        push    ds
        pop     es
        DEPACK_LEAVE
        ret

; lz2_nibble: CL = next nibble; a fresh byte gives its high half first.
lz2_nibble:
        mov     cl, ah
        test    ah, ah
        jnz     .spare
        mov     cl, [si]
        inc     si
        mov     ah, cl
        or      ah, 0xF0
        SHR_BY  cl, 4
        ret
.spare:
        and     cl, 0x0F
        mov     ah, 0
        ret

lz2_exact_token:
        cmp     si, dx
        jae     lz2_fault
        lodsb
        mov     cl, al
        and     cx, LZ2_LITERALS
        jz      lz2_exact_offset
        cmp     cl, LZ2_LITERALS
        je      .long
        SHR_BY  cl, LZSA2_LITERALS_SHIFT
        jmp     short lz2_exact_literals
.long:
        call    lz2_nibble
        add     cl, LZSA2_LITERALS_NIBBLE_FIRST
        cmp     cl, LZSA2_LITERALS_BYTE_FIRST
        jne     lz2_exact_literals
        mov     cl, [si]
        inc     si
        cmp     cl, LZSA2_LONG_LITERALS_MARKER
        je      .word
        add     cx, LZSA2_LITERALS_BYTE_FIRST
        jmp     short lz2_exact_literals
.word:
        mov     cx, [si]
        inc     si
        inc     si
lz2_exact_literals:                     ; CX literals, never overlapping
        add     cx, si
        jc      lz2_fault
        cmp     cx, dx
        ja      lz2_fault
        sub     cx, si
        add     cx, di
        jc      lz2_fault
        cmp     cx, bp
        ja      lz2_fault
        sub     cx, di
        LZ2_KEEP_BX_COPY

lz2_exact_offset:
        test    al, al
        js      .1xx
        test    al, LZ2_OFFSET_BIT6
        jnz     .01z
        call    lz2_nibble              ; 00Z
        mov     bl, cl
        add     bl, bl
        or      bl, LZ2_NIBBLE_NEG
        mov     bh, LZ2_NIBBLE_NEG_HI
        test    al, LZSA2_OFFSET_Z
        jz      lz2_exact_length
        dec     bl
        jmp     short lz2_exact_length
.01z:
        mov     bl, [si]
        inc     si
        mov     bh, LZ2_BYTE_NEG_HI
        jmp     short .z_into_bh
.1xx:
        test    al, LZ2_OFFSET_BIT6
        jnz     .11x
        call    lz2_nibble              ; 10Z
        mov     bh, cl
        add     bh, bh
        add     bh, LZ2_NIBBLE_BYTE_NEG_HI
        mov     bl, [si]
        inc     si
.z_into_bh:
        test    al, LZSA2_OFFSET_Z
        jz      lz2_exact_length
        dec     bh
        jmp     short lz2_exact_length
.11x:
        test    al, LZSA2_OFFSET_Z
        jnz     lz2_exact_length        ; 111: repeat
        mov     bx, [si]                ; 110
        xchg    bl, bh
        inc     si
        inc     si

lz2_exact_length:
        mov     cl, al
        inc     cx
        and     cx, LZSA2_LENGTH_EXTENDED
        jz      .long
        inc     cx
        jmp     short lz2_exact_match
.long:
        call    lz2_nibble
        add     cl, LZSA2_LENGTH_NIBBLE_FIRST
        cmp     cl, LZSA2_LENGTH_BYTE_FIRST
        jne     lz2_exact_match
        mov     cl, [si]
        inc     si
        cmp     cl, LZSA2_EOD_MARKER
        je      lz2_exact_end
        cmp     cl, LZSA2_LONG_MATCH_MARKER
        je      .word
        add     cx, LZSA2_LENGTH_BYTE_FIRST
        jmp     short lz2_exact_match
.word:
        mov     cx, [si]
        inc     si
        inc     si

lz2_exact_match:                        ; CX = length, BX = -distance
        add     cx, di
        jc      lz2_fault
        cmp     cx, bp
        ja      lz2_fault
        sub     cx, di
        push    si
        mov     si, di
        add     si, bx                  ; carry exactly when the distance
        jnc     lz2_fault               ; is 1..bytes written so far
        cmp     bx, -COPY_WIDTH
        ja      .close
        COPY_WIDE
        jmp     short .copied
.close:
        rep movsb
.copied:
        mov     bx, si                  ; COPY_WIDE may have used BX; the
        sub     bx, di                  ; pointers still hold the distance
        pop     si
        jmp     lz2_exact_token

lz2_exact_end:
        cmp     si, dx
        ja      lz2_fault
        cmp     di, bp
        jne     lz2_fault
        clc
        jmp     lz2_leave
