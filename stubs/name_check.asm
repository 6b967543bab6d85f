; Name checks. A stored name is used only when it is a plain 8.3 name, so a
; hostile archive can write neither outside the current directory nor to a
; device; a run-after program is started only when it is a .COM or .EXE.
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

        ; device names: CON PRN AUX NUL, COM1..COM9, LPT1..LPT9, CLOCK$;
        ; DX = stem length, 1..8
        mov     bx, devices_3
        mov     ah, DEVICES_3_COUNT
        cmp     dx, 3
        je      .match_stem
        cmp     dx, DEVICE_CLOCK_LEN
        je      .clock
        cmp     dx, 4
        jne     .ok
        mov     al, [g_name+3]
        sub     al, '1'
        cmp     al, 8
        ja      .ok
        mov     bx, devices_4
        mov     ah, DEVICES_4_COUNT
        mov     dl, 3                   ; the digit passed: COM or LPT remain
        jmp     short .match_stem
.clock:
        mov     bx, device_clock
        mov     ah, 1
.match_stem:                            ; BX = table of AH stems of DX bytes
        mov     si, g_name
        mov     di, g_stem
        mov     cx, dx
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
        mov     cx, dx
        repe cmpsb
        je      .bad
        add     di, cx                  ; the rest of a failed entry
        dec     ah
        jnz     .entry
.ok:
        ret

; check_program
;   in:  RUN_AFTER_BUF holds the run-after program name and its NUL
;   out: returns when the file name (after the last \, / or :) has at least
;        one character before a final .COM or .EXE in any case; DOS EXEC
;        would run any other file as a .COM image, that is, jump into its
;        bytes: "program not .COM or .EXE" then
;   clobbers AX BX DX SI

check_program:
        mov     si, RUN_AFTER_BUF
        mov     bx, si                  ; BX = start of the file name
.scan:
        lodsb
        cmp     al, '\'
        je      .separator
        cmp     al, '/'
        je      .separator
        cmp     al, ':'
        jne     .next
.separator:
        mov     bx, si
.next:
        test    al, al
        jnz     .scan
        sub     si, 5                   ; SI = the last four characters
        cmp     si, bx
        jbe     .bad                    ; fewer than five in the file name
        lodsb
        cmp     al, '.'
        jne     .bad
        lodsw
        and     ax, 0xDFDF              ; letters to upper case
        mov     dl, [si]
        and     dl, 0xDF
        cmp     ax, 'CO'
        jne     .exe
        cmp     dl, 'M'
        je      .ok
.exe:
        cmp     ax, 'EX'
        jne     .bad
        cmp     dl, 'E'
        je      .ok
.bad:
        FAIL    'program not .COM or .EXE'
.ok:
        ret

illegal_fat_chars:      db '"*+,/:;<=>?[\]|'
ILLEGAL_FAT_COUNT       equ $ - illegal_fat_chars
devices_3:              db 'CONPRNAUXNUL'
DEVICES_3_COUNT         equ ($ - devices_3) / 3
devices_4:              db 'COMLPT'
DEVICES_4_COUNT         equ ($ - devices_4) / 3
device_clock:           db 'CLOCK$'
DEVICE_CLOCK_LEN        equ $ - device_clock
