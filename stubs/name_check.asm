; Name checks. A stored name is used only when it is a plain 8.3 name, so a
; hostile archive can write neither outside the current directory nor to a
; device; a run-after program is started only when it is a .COM or .EXE.
;
; read_name
;   in:  the archive at a record's name_len
;   out: g_name_len and g_name read; returns when name_len is 2..13 and the
;        field is 1 to 12 characters and a NUL, printable ASCII without the
;        FAT-illegal characters, at most one dot with a stem of 1..8 and an
;        extension of 1..3 (or no dot and at most 8), and a stem that is no
;        DOS device name in any case; "bad name" otherwise
;   clobbers AX BX CX DX SI DI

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
        mov     dx, si
        call    read_exact              ; CX = the field, 2..13 bytes
        mov     bx, cx
        cmp     [bx + g_name - 1], ch   ; its last byte is the NUL (CH = 0)
        jne     .bad
        dec     cx                      ; CX = the text length, 1..12
        mov     si, dx
        mov     dx, cx
        xor     bx, bx                  ; BX = dot and extension length, 0 without a dot
.char:
        lodsb
        cmp     al, '.'
        jne     .other
        test    bx, bx
        jnz     .bad                    ; a second dot
        mov     bx, cx
        jmp     short .fold
.other:
        cmp     al, 0x21                ; signed: space, control characters, non-ASCII
        jl      .bad
        push    cx
        mov     di, illegal_chars
        mov     cx, ILLEGAL_COUNT
        repne scasb
        pop     cx
        je      .bad
.fold:
        ; clearing bit 5 folds letters to upper case and keeps every other
        ; legal character apart from the device names' characters
        and     al, 0xDF
        mov     [si + g_stem - g_name - 1], al
        loop    .char
        sub     dx, bx                  ; DX = stem length
        dec     dx
        cmp     dx, 8 - 1
        ja      .bad                    ; nothing before the dot, or over 8
        inc     dx
        dec     bx                      ; BX = extension length, -1 without a dot
        jz      .bad                    ; a trailing dot
        cmp     bx, 3
        jg      .bad

        ; device names: CON PRN AUX NUL, COM1..COM9, LPT1..LPT9, CLOCK$;
        ; a digit 1..9 after three characters compares as 1
        mov     al, [g_stem + 3]
        sub     al, '1' & 0xDF
        cmp     al, 8
        ja      .devices
        mov     byte [g_stem + 3], '1' & 0xDF
.devices:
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
        ret

; split_run_after
;   in:  RUN_AFTER_BUF holds the run-after command and its NUL
;   out: the program name (up to the first space) NUL-terminated in place,
;        g_tail its command tail: the argument text's length, a space, the
;        text and CR (only CR without arguments); returns when the file name
;        (after the last \, / or :) has at least one character before a
;        final .COM or .EXE in any case; DOS EXEC would run any other file
;        as a .COM image, that is, jump into its bytes: "program not .COM or
;        .EXE" then
;   clobbers AX BX DX SI DI

split_run_after:
        mov     si, RUN_AFTER_BUF
        mov     bx, si                  ; BX = start of the file name
.name:
        lodsb
        cmp     al, '\'
        je      .separator
        cmp     al, '/'
        je      .separator
        cmp     al, ':'
        jne     .in_name
.separator:
        mov     bx, si
.in_name:
        cmp     al, ' '
        je      .name_end
        test    al, al
        jnz     .name
.name_end:
        mov     byte [si-1], 0
        mov     dx, si                  ; DX = after the name's NUL
        mov     di, g_tail + 1
        test    al, al
        jz      .tail_end
        cmp     byte [si], 0
        je      .tail_end               ; nothing after the space
        stosb
.tail_char:
        lodsb
        stosb
        test    al, al
        jnz     .tail_char
        dec     di
.tail_end:
        mov     byte [di], 13
        xchg    ax, di
        sub     ax, g_tail + 1
        mov     [g_tail], al

        mov     si, dx
        sub     si, 5                   ; SI = the last four characters
        cmp     si, bx
        jbe     .bad                    ; fewer than five in the file name
        lodsw
        and     ax, 0xDFFF              ; the dot as it is, letters to upper case
        xchg    ax, dx
        lodsw
        and     ax, 0xDFDF
        cmp     dx, '.C'
        jne     .exe
        cmp     ax, 'OM'
        je      .ok
.exe:
        cmp     dx, '.E'
        jne     .bad
        cmp     ax, 'XE'
        je      .ok
.bad:
        FAIL    'program not .COM or .EXE'
.ok:
        ret

illegal_chars:          db '"*+,/:;<=>?[\]|', 0x7F
ILLEGAL_COUNT           equ $ - illegal_chars
devices:                db 3, 'CON', 3, 'PRN', 3, 'AUX', 3, 'NUL'
                        db 4, 'COM', '1' & 0xDF, 4, 'LPT', '1' & 0xDF
                        db 6, 'CLOCK', '$' & 0xDF, 0
