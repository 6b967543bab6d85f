; LZSA2 depacker: turns one lzsa2 raw block into exactly usize bytes.
;
; lzsa2_decode
;   in:  SI = payload, CX = csize, DI = output, DX = usize; DS = ES
;   out: CF clear when exactly usize bytes came out of at most csize payload
;        bytes and the block ended with its end marker; CF set when it would
;        write past usize, copy from before the output start, read past
;        csize, or ends short
;   clobbers AX BX CX DX SI DI BP
;
; BX holds the match distance negated, the form the offset codes yield with
; a move or an xor (the repeat code reuses it as it stands); DL the token;
; DH the spare nibble, 0xF0 | nibble, or 0 when there is none; BP the output
; end. Each command checks the input position, and literal runs are checked
; against the bytes left, so nothing past csize is taken for data.


%macro LZSA2_Z_INTO_AL 0                ; AL = AL * 2 + token bit Z
        mov     ah, dl
        and     ah, 0x20
        add     ah, 0xE0                ; carry exactly when Z is set
        adc     al, al
%endmacro

lzsa2_decode:
        mov     bp, di
        add     bp, dx
        mov     [g_dep_out_start], di
        add     cx, si
        mov     [g_dep_in_end], cx
        xor     bx, bx                  ; no match yet: a repeat fails its reach
        xor     dh, dh
lz2_token:
        cmp     si, [g_dep_in_end]
        ja      lz2_fault
        lodsb
        mov     dl, al
        and     al, 0x18
        jz      lz2_offset
        cmp     al, 0x18
        je      lz2_long_literals
        SHR_BY  al, 3
        cbw
        xchg    ax, cx
        jmp     short lz2_literals

lz2_fault:
        DEPACK_LEAVE
        stc
        ret

; lz2_nibble: AL = next nibble; a fresh byte gives its high half first.
lz2_nibble:
        mov     al, dh
        test    al, al
        jnz     .spare
        lodsb
        mov     dh, al
        or      dh, 0xF0
        SHR_BY  al, 4
        ret
.spare:
        and     al, 0x0F
        mov     dh, 0
        ret

lz2_long_literals:
        call    lz2_nibble
        add     al, 3
        cbw
        cmp     al, 18
        jne     lz2_literal_count
        lodsb
        cmp     al, 239
        je      lz2_literal_word
        mov     ah, 0
        add     ax, 18
        jmp     short lz2_literal_count
lz2_literal_word:
        lodsw
lz2_literal_count:
        xchg    ax, cx
lz2_literals:                           ; CX literals, never overlapping
        mov     ax, bp
        sub     ax, di
        cmp     ax, cx
        jb      lz2_fault
        mov     ax, [g_dep_in_end]
        sub     ax, si
        jb      lz2_fault
        cmp     ax, cx
        jb      lz2_fault
        mov     ax, bx
        COPY_WIDE
        mov     bx, ax

lz2_offset:                             ; token bits 7..5 pick the code
        mov     al, dl
        shl     al, 1
        jc      lz2_offset_1xx
        shl     al, 1
        jc      lz2_offset_01z
        call    lz2_nibble                    ; 00Z: 5 bits, distance 1..32
        LZSA2_Z_INTO_AL
        xor     al, 0xE1
        mov     ah, 0xFF
        xchg    ax, bx
        jmp     short lz2_length
lz2_offset_01z:                         ; 01Z: 9 bits, distance 1..512
        lodsb
        mov     ah, 0xFF
        test    dl, 0x20
        jz      lz2_offset_9
        dec     ah
lz2_offset_9:
        xchg    ax, bx
        jmp     short lz2_length
lz2_offset_1xx:
        shl     al, 1
        jc      lz2_offset_11z
        call    lz2_nibble                    ; 10Z: 13 bits, distance 513..8704
        LZSA2_Z_INTO_AL
        xor     al, 0xE1
        sub     al, 2
        mov     ah, al
        lodsb
        xchg    ax, bx
        jmp     short lz2_length
lz2_offset_11z:
        shl     al, 1
        jc      lz2_length              ; 111: repeat the last distance
        lodsw                           ; 110: 16 bits, high byte first
        xchg    al, ah
        xchg    ax, bx

lz2_length:
        mov     al, dl
        and     al, 7
        cmp     al, 7
        je      lz2_long_match
        add     al, 2
        cbw
        jmp     short lz2_match
lz2_long_match:
        call    lz2_nibble
        add     al, 9
        cbw
        cmp     al, 24
        jne     lz2_match
        lodsb
        cmp     al, 232
        je      lz2_end_marker
        cmp     al, 233
        je      lz2_match_word
        mov     ah, 0
        add     ax, 24
        jmp     short lz2_match
lz2_match_word:
        lodsw

lz2_match:                              ; AX = length, BX = -distance
        xchg    ax, cx
        mov     ax, bp
        sub     ax, di
        cmp     ax, cx
        jb      lz2_fault_late
        mov     ax, di
        sub     ax, [g_dep_out_start]
        add     ax, bx                  ; carry exactly when the distance
        jnc     lz2_fault_late          ; is 1..bytes written so far
        lea     ax, [bx+di]
        xchg    ax, si                  ; AX keeps the stream position
        cmp     bx, -COPY_WIDTH
        ja      lz2_close_copy
        COPY_WIDE
        jmp     short lz2_copied
lz2_close_copy:
        rep movsb
lz2_copied:
        mov     bx, si                  ; COPY_WIDE may have used BX; the
        sub     bx, di                  ; pointers still hold the distance
        xchg    ax, si
        jmp     lz2_token

lz2_end_marker:
        cmp     si, [g_dep_in_end]
        ja      lz2_fault_late
        cmp     di, bp
        jne     lz2_fault_late
        DEPACK_LEAVE
        clc
        ret

lz2_fault_late:                         ; the same exit, in short-jump reach
        DEPACK_LEAVE                    ; of the match checks
        stc
        ret
