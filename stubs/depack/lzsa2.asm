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
; the nibble state. The exact one keeps the true input and output ends in
; DX and BP and checks every field. The fast one keeps them less a slack
; and compares them once per command: past that compare a command whose
; literal count and match length fit their nibbles cannot run past either
; end, so only a byte-sized length is checked again. It is written twice,
; once for each nibble state (no spare nibble; a spare in the low half of
; AH), so a nibble read is never a test: the program counter knows. Near
; either end, for a length that does not fit the slack, and for the rare
; long forms (a literal count past its nibble, a word length, the end
; marker) the exact decoder takes over; after each command it hands back
; when both ends are far again.
;
; Every tier runs both: the fast decoder's two copies cost about 500 bytes
; a blob and save a quarter of the steps on every CPU. The exact decoder
; copies byte by byte (matches are short: word and dword copies cost more
; steps than they save); only the fast decoder copies matches of 9 bytes
; and more in words.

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
%if LZ2_NIBBLE_NEG_HI != LZ2_BYTE_NEG_HI
  %error "the exact decoder sets one high byte for the 00Z and 01Z forms"
%endif

; The most one fast command reads and writes unchecked: token, literal
; nibble, 17 literals, a 16-bit offset, length nibble and byte; 17 literals
; and a match of 23.
LZ2_IN_SLACK    equ 1 + 1 + LZSA2_LITERALS_BYTE_FIRST - 1 + 2 + 1 + 1
LZ2_OUT_SLACK   equ LZSA2_LITERALS_BYTE_FIRST - 1 + LZSA2_LENGTH_BYTE_FIRST - 1

; LZ2_SHR8 reg, n: a shift right by n; the 8086 loads the count into CL,
; fewer bytes than n single shifts (so CL is clobbered there).
%macro LZ2_SHR8 2
%ifdef TIER_8086
        mov     cl, %2
        shr     %1, cl
%else
        shr     %1, %2
%endif
%endmacro

lz2_refuse:
        stc
        ret

lzsa2_decode:
        sub     si, di                  ; the payload's place in the block
        jb      lz2_refuse
        test    di, 15
        jnz     lz2_refuse
        add     cx, si                  ; input end
        jc      lz2_refuse
        push    ds
        mov     bp, dx                  ; output end
        mov     dx, cx
        mov     ax, di
        LZ2_SHR8 ax, 4
        mov     bx, ds
        add     ax, bx
        mov     ds, ax
        mov     es, ax
        xor     di, di
        xor     bx, bx                  ; no match yet: a repeat fails its reach
        xor     ax, ax                  ; no spare nibble

; ---------------------------------------------------------------------------
; Exact decoder: DX = input end, BP = output end; AH = 0 (no spare nibble)
; or 0xF0 | the spare.

lz2_exact_token:
        lea     cx, [si + LZ2_IN_SLACK - 1]
        cmp     cx, dx
        jae     lz2_exact_command
        lea     cx, [di + LZ2_OUT_SLACK - 1]
        cmp     cx, bp
        jae     lz2_exact_command
        sub     dx, LZ2_IN_SLACK - 1    ; both ends far: the fast decoder
        sub     bp, LZ2_OUT_SLACK - 1
        test    ah, ah
        jnz     lz2_P_token
        jmp     lz2_N_token
lz2_exact_command:
        cmp     si, dx
        jae     lz2_fault
        lodsb
        mov     cl, al
        and     cx, LZ2_LITERALS
        jz      lz2_exact_offset
        SHR_BY  cl, LZSA2_LITERALS_SHIFT
        cmp     cl, LZSA2_LITERALS_EXTENDED
        jne     lz2_exact_literals
        call    lz2_nibble
        add     cl, LZSA2_LITERALS_NIBBLE_FIRST
        cmp     cl, LZSA2_LITERALS_BYTE_FIRST
        jne     lz2_exact_literals
        mov     cl, [si]
        inc     si
        cmp     cl, LZSA2_LONG_LITERALS_MARKER
        jne     .byte
        mov     cx, [si]
        inc     si
        inc     si
        jmp     short lz2_exact_literals
.byte:
        add     cx, LZSA2_LITERALS_BYTE_FIRST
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
        rep movsb

lz2_exact_offset:
        test    al, al
        js      .1xx
        mov     bh, LZ2_NIBBLE_NEG_HI   ; the 01Z form's too
        test    al, LZ2_OFFSET_BIT6
        jnz     .01z
        call    lz2_nibble              ; 00Z
        mov     bl, cl
        add     bl, bl
        or      bl, LZ2_NIBBLE_NEG
        test    al, LZSA2_OFFSET_Z
        jz      lz2_exact_length
        dec     bl
        jmp     short lz2_exact_length
.01z:
        mov     bl, [si]
        inc     si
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
        jnz     lz2_exact_short_length
        call    lz2_nibble
        add     cl, LZSA2_LENGTH_NIBBLE_FIRST
        cmp     cl, LZSA2_LENGTH_BYTE_FIRST
        jne     lz2_exact_match
        lodsb                           ; the token is spent
lz2_exact_length_byte:                  ; AL = the length byte, CH = 0
        cmp     al, LZSA2_EOD_MARKER
        je      lz2_exact_end
        mov     cl, al
        cmp     al, LZSA2_LONG_MATCH_MARKER
        jne     .byte
        mov     cx, [si]
        inc     si
        inc     si
        jmp     short lz2_exact_match
.byte:
        add     cx, LZSA2_LENGTH_BYTE_FIRST - 1
lz2_exact_short_length:                 ; CX = MMM + 1, or the byte's count - 1
        inc     cx

lz2_exact_match:                        ; CX = length, BX = -distance
        add     cx, di
        jc      lz2_fault
lz2_exact_match_end:                    ; CX = where the match would end
        cmp     cx, bp
        ja      lz2_fault
        sub     cx, di
        xchg    bx, si
        add     si, di                  ; carry exactly when the distance
        jnc     lz2_fault               ; is 1..bytes written so far
        rep movsb
        sub     si, di
        xchg    bx, si
        jmp     lz2_exact_token

lz2_exact_end:
        cmp     si, dx
        ja      lz2_fault
        cmp     di, bp
        je      lz2_leave               ; CF clear
lz2_fault:
        stc
lz2_leave:
        pop     ds
        push    ds
        pop     es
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

; ---------------------------------------------------------------------------
; Fast decoder, one copy per nibble state: %1 this state, %2 the other.
; N: no spare nibble. P: AH holds the byte whose low half is the spare.

; lz2_N_exact, lz2_P_exact: the state in the exact decoder's form, the true
; ends back in DX and BP.
lz2_N_exact:
        mov     ah, 0
        jmp     short lz2_true_ends
lz2_P_exact:
        or      ah, 0xF0
lz2_true_ends:
        add     dx, LZ2_IN_SLACK - 1
        add     bp, LZ2_OUT_SLACK - 1
        ret

%macro LZ2_FAST 2
lz2_%1_exact_command:                   ; the token again (and its nibble)
        dec     si
  %ifidn %1, N
        dec     si
  %endif
lz2_%1_exact_token:
        call    lz2_%1_exact
        jmp     lz2_exact_command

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
lz2_%1_copy:                            ; CX within the slack: byte by byte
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
  %ifidn %1, N                          ; 10Z: 13 bits, distance 513..8704
        mov     bx, [si]                ; BL the nibble byte, BH the low byte
        inc     si
        inc     si
        mov     ah, bl
        xchg    bl, bh
        LZ2_SHR8 bh, 4
  %else
        mov     bh, ah
        and     bh, 0x0F
        mov     bl, [si]
        inc     si
  %endif
        add     bh, bh
        add     bh, LZ2_NIBBLE_BYTE_NEG_HI
        test    al, LZSA2_OFFSET_Z
        jz      .z_clear
        dec     bh
.z_clear:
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
        jz      .z_clear
        dec     bl
.z_clear:
        jmp     lz2_%2_length

lz2_%1_fault:
        jmp     lz2_fault

lz2_%1_two_or_more:
        test    al, LZ2_LITERALS_1
        jnz     lz2_%1_long_literals
        movsw
        jmp     lz2_%1_offset

lz2_%1_long_literals:                   ; a nibble: 3..17, within the slack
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
        je      lz2_%1_exact_command
        rep movsb
        jmp     lz2_%2_offset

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
        jne     lz2_%1_wide_copy        ; 9..23, within the slack
        lodsb
        cmp     al, LZSA2_EOD_MARKER
        jae     lz2_%1_exact_length_byte ; the end, a word, or past 257
        mov     cl, al
        add     cx, LZSA2_LENGTH_BYTE_FIRST
        add     cx, di
        jc      lz2_%1_fault
        cmp     cx, bp
        ja      lz2_%1_exact_match
        sub     cx, di
lz2_%1_wide_copy:                       ; CX fits the output; state %2 now
        cmp     bx, -2
        ja      lz2_%1_close_copy       ; distance 1: a word would overlap
        xchg    bx, si
        add     si, di
        jnc     lz2_%1_fault
        shr     cx, 1                   ; words halve an 8088's bus cycles
        jnc     .even
        movsb
.even:
        rep movsw
        sub     si, di
        xchg    bx, si
        jmp     lz2_%2_token
lz2_%1_close_copy:
        jmp     lz2_%2_copy

lz2_%1_exact_match:                     ; CX = where the match would end
        call    lz2_%2_exact
        jmp     lz2_exact_match_end
lz2_%1_exact_length_byte:
        call    lz2_%2_exact
        jmp     lz2_exact_length_byte
%endmacro

        LZ2_FAST N, P
        LZ2_FAST P, N
