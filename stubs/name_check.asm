; Name checks. A stored name is used only when it is a plain 8.3 name, so a
; hostile archive can write neither outside the current directory nor to a
; device.
;
; READ_NAME, in line where a record starts
;   in:  the archive at the record's name_len
;   out: g_name_len and g_name read; goes on when name_len is 2..13 and the
;        field is 1 to 12 characters and a NUL, printable ASCII without the
;        FAT-illegal characters, at most one dot with a stem of 1..8 and an
;        extension of 1..3 (or no dot and at most 8), and a stem that is no
;        DOS device name in any case; "bad name" otherwise
;   clobbers AX BX CX DX SI DI
; NAME_TABLES: the tables it reads, expanded with the stub's data.

%macro READ_NAME 0
read_name:
        mov     dx, g_name_len
        mov     cx, 1
        call    read_exact
        mov     si, dx
        lodsb                           ; checked before the name is read
        mov     cl, al
        sub     al, 2
        cmp     al, 13 - 2
        ja      .bad
        inc     dx                      ; g_name, where SI is too
        call    read_exact              ; CX = the field, 2..13 bytes
        dec     cx                      ; CX = the text length, 1..12
        mov     dx, cx
        xor     bx, bx                  ; BX = dot and extension length, 0 without a dot
.char:
        lodsb
        cmp     al, 0x21                ; signed: space, control characters, non-ASCII
        jl      .bad
        push    cx
        mov     di, illegal_chars
        mov     cx, ILLEGAL_COUNT
        repne scasb
        pop     cx
        je      .bad
        cmp     al, '.'
        jne     .fold
        test    bx, bx
        jnz     .bad                    ; a second dot
        mov     bx, cx
.fold:
        ; clearing bit 5 folds letters to upper case and keeps every other
        ; legal character apart from the device names' characters; the
        ; digits 1..9 become one, for COM1..COM9 and LPT1..LPT9
        and     al, 0xDF
        sub     al, '1' & 0xDF
        cmp     al, 9
        jae     .folded
        mov     al, 0
.folded:
        add     al, '1' & 0xDF
        mov     [si + g_stem - g_name - 1], al
        loop    .char
        cmp     [si], cl                ; the field ends in its NUL (CL = 0)
        jne     .bad
        sub     dx, bx                  ; DX = stem length
        dec     dx
        cmp     dx, 8 - 1
        ja      .bad                    ; nothing before the dot, or over 8
        inc     dx
        dec     bx                      ; BX = extension length, -1 without a dot
        jz      .bad                    ; a trailing dot
        cmp     bx, 3
        jg      .bad

        ; device names: CON PRN AUX NUL, COM1..COM9, LPT1..LPT9, CLOCK$
        mov     si, devices
.entry:                                 ; length, folded text; 0 ends the table
        lodsb
        cbw
        xchg    ax, cx
        jcxz    .ok
        mov     di, g_stem
        cmp     cx, dx
        jne     .skip
        repe cmpsb
        je      .bad
.skip:
        add     si, cx                  ; the rest of the entry
        jmp     short .entry
.bad:
        FAIL    'bad name'
.ok:
%endmacro

; The path separators close the list: the run-after check scans them alone.
%macro NAME_TABLES 0
illegal_chars:          db '"*+,;<=>?[]|', 0x7F
path_separators:        db '/:\'
ILLEGAL_COUNT           equ $ - illegal_chars
PATH_SEPARATOR_COUNT    equ $ - path_separators
devices:                db 3, 'CON', 3, 'PRN', 3, 'AUX', 3, 'NUL'
                        db 4, 'COM', '1' & 0xDF, 4, 'LPT', '1' & 0xDF
                        db 6, 'CLOCK', '$' & 0xDF, 0
%endmacro
