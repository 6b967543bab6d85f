; Stored-name check: a name is used only when it is a plain 8.3 name, so a
; hostile archive can write neither outside the current directory nor to a
; device.
;
; check_name
;   in:  g_name holds the field as read, CX = its length (2..13)
;   out: returns when the field is 1 to 12 characters and a NUL, printable
;        ASCII without the FAT-illegal characters, at most one dot with a stem
;        of 1..8 and an extension of 1..3 (or no dot and at most 8), and a
;        stem that is no DOS device name in any case; "bad name" otherwise
;   clobbers AX BX CX DX SI DI

check_name:
        mov     bx, cx
        dec     bx                      ; BX = text length, 1..12
        cmp     byte [g_name+bx], 0
        jne     .bad
        mov     si, g_name
        mov     dx, bx                  ; DX = stem length: the text until a dot
.char:
        lodsb
        test    al, al
        jz      .text_done
        cmp     al, '.'
        je      .dot
        cmp     al, 0x21                ; space and control characters
        jb      .bad
        cmp     al, 0x7E                ; DEL and non-ASCII
        ja      .bad
        mov     di, illegal_fat_chars
        mov     cx, ILLEGAL_FAT_COUNT
        repne scasb
        jne     .char
.bad:
        jmp     bad_name
.dot:
        cmp     dx, bx
        jne     .bad                    ; a second dot
        mov     dx, si
        sub     dx, g_name + 1
        jmp     short .char
.text_done:
        sub     si, g_name + 1
        cmp     si, bx
        jne     .bad                    ; a NUL inside the text
        cmp     dx, 8
        ja      .bad
        test    dx, dx
        jz      .bad                    ; nothing before the dot
        mov     ax, bx
        sub     ax, dx                  ; dot and extension, 0 without a dot
        cmp     ax, 1
        je      .bad                    ; trailing dot
        cmp     ax, 4
        ja      .bad

        ; device names: CON PRN AUX NUL, COM1..COM9, LPT1..LPT9
        cmp     dx, 3
        jb      .ok
        ja      .four
        mov     di, devices_3
        mov     dx, DEVICES_3_COUNT
        jmp     short .match_stem
.four:
        cmp     dx, 4
        jne     .ok
        mov     al, [g_name+3]
        sub     al, '1'
        cmp     al, 8
        ja      .ok
        mov     di, devices_4
        mov     dx, DEVICES_4_COUNT
.match_stem:                            ; DI = table of 3-letter stems
        mov     bx, di
        mov     si, g_name
        mov     di, g_stem
        mov     cx, 3
.upper:
        lodsb
        cmp     al, 'a'
        jb      .keep
        cmp     al, 'z'
        ja      .keep
        sub     al, 'a' - 'A'
.keep:
        stosb
        loop    .upper
        mov     di, bx
.entry:
        mov     si, g_stem
        mov     cx, 3
        repe cmpsb
        je      .bad
        add     di, cx                  ; the rest of a failed entry
        dec     dx
        jnz     .entry
.ok:
        ret

illegal_fat_chars:      db '"*+,/:;<=>?[\]|'
ILLEGAL_FAT_COUNT       equ $ - illegal_fat_chars
devices_3:              db 'CONPRNAUXNUL'
DEVICES_3_COUNT         equ ($ - devices_3) / 3
devices_4:              db 'COMLPT'
DEVICES_4_COUNT         equ ($ - devices_4) / 3
