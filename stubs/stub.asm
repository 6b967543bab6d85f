; ombrefold self-extractor stub: a small MZ program written in front of every
; archive. It checks that the processor reaches its tier, opens its own .EXE,
; finds the archive through the 8-byte trailer, checks every record (names,
; chunk headers, no entry that is the .EXE itself), then recreates every file
; in the current directory (name, attributes, date, decoded chunks) and may
; start a program afterwards, whose return code becomes its own. A file that
; a failure cuts short is deleted.
;
; One source for every CPU tier: assemble with one of -DTIER_8086,
; -DTIER_286, -DTIER_386, -DTIER_PENTIUM, -DTIER_PENTIUM_MMX, -DTIER_P3 for a
; generic stub (stored, aplib, lzsa2), or with -DALGO_LZMA for the lzma stub
; (386 code, lzma only). nasm -f bin writes the MZ header from this file: no
; relocations, CS = DS = ES = SS in one segment of at most 64 KiB, buffers in
; memory the header asks for rather than in the file.
;
; Depacker interface, one for stubs/depack/{aplib,lzsa2,lzma}.asm:
;   aplib_decode, lzsa2_decode, lzma_decode
;                in:  SI = payload, CX = csize, DI = g_dst, DX = usize;
;                     CS = DS = ES = SS
;                out: CF clear when exactly usize bytes came out within csize,
;                     CF set on any fault
;                clobbers AX BX CX DX SI DI BP (lzma: and the upper halves)
;   aplib and lzsa2 decode in a segment based at the output, so g_dst opens
;   .bss on a paragraph and their payload (g_src) lies after it. A module
;   that needs memory declares it with [section .bss] and resw/resb; the
;   skeleton returns to .text after the include. The lzma stub reads a
;   payload of at most 17408 bytes into g_lzma_src; the generic stubs read at
;   most 18464 into g_src. Both decode into g_dst (16384 bytes).
;   The lzma stub refuses an algorithm byte other than 3 ("lzma stub: not an
;   lzma archive"), csize above 17408 ("lzma csize"), usize above 16384
;   ("lzma usize"), and reports CF set as "corrupt chunk data".
;   Build without the module file: -DLZMA_DECODER_MISSING assembles a
;   decoder that refuses every chunk, so the blob still builds.

%include "tier.inc"
%include "format.inc"
%include "name_check.asm"

%ifdef ALGO_LZMA
SRC_BYTES       equ G_LZMA_SRC_BYTES
  %define SRC_BUF g_lzma_src
%else
SRC_BYTES       equ G_SRC_BYTES
  %define SRC_BUF g_src
%endif
DST_BYTES       equ G_DST_BYTES         ; g_dst
STORED_PIECE    equ DST_BYTES
RUN_AFTER_LEN   equ RUN_AFTER_BYTES     ; RUN_AFTER_BUF
STACK_BYTES     equ 1024
PATH_BYTES      equ 128                 ; what INT 21h 60h may write
MZ_HEADER_BYTES equ 32
CANNOT_LEN      equ 7                   ; "cannot ", see FAIL

; The archive's on-disk pieces by field: the trailer, the archive header,
; the fixed part of a file record that follows its name, the chunk header.
struc TRAILER
  .magic:               resb 4          ; "OFTR"
  .archive_offset:      resd 1
endstruc
struc HEADER
  .archive_magic:       resb 4          ; "OFAR"
  .version:             resb 1
  .algorithm:           resb 1
  .target_tier:         resb 1
  .flags:               resw 1
  .file_count:          resw 1
  .total_uncompressed:  resd 1
  .total_compressed:    resd 1
  .run_after_offset:    resw 1
  .header_crc:          resd 1
endstruc
struc RECORD                            ; after name_len and the name
  .attrs:               resb 1
  .ts:                  resd 1          ; DOS time (low word), date (high)
  .usz:                 resd 1
  .chunk_count:         resw 1
endstruc
struc CHUNK
  .csize:               resw 1
  .usize:               resw 1
endstruc
TRAILER_LEN     equ TRAILER_size
HEADER_LEN      equ HEADER_size
RECORD_FIXED    equ RECORD_size
FILECRC_LEN     equ 4
ALGO_STORED     equ 0
ALGO_LZMA_BYTE  equ 3
FLAG_RUN_AFTER  equ 0x01
ATTR_READ_ONLY  equ 0x01
ATTR_CREATE     equ 0x26                ; hidden, system, archive
ATTR_KEPT       equ 0x27                ; the same and read-only

section mzhdr start=0
        db      'MZ'
        dw      FILE_LEN % 512          ; bytes in the last page
        dw      (FILE_LEN + 511) / 512  ; pages: the stub alone
        dw      0                       ; relocations
        dw      MZ_HEADER_BYTES / 16
        dw      BSS_PARAGRAPHS          ; minimum allocation
        dw      BSS_PARAGRAPHS          ; maximum: leave the rest to the program run after
        dw      0                       ; SS, relative to the load segment
        dw      stack_top               ; SP
        dw      0                       ; checksum
        dw      start                   ; IP
        dw      0                       ; CS
        dw      0x1C                    ; relocation table offset
        dw      0                       ; overlay
        times MZ_HEADER_BYTES - ($ - $$) db 0

; Buffers and variables live in .bss, memory the MZ header asks for; DOS
; does not clear it, so everything there is set before it is read. The two
; chunk buffers open it, ahead of any depacker's own variables: g_dst on a
; paragraph and the payload after it, as the aplib and lzsa2 depackers need.
section .bss nobits follows=.text align=16
bss_base:
g_dst:                  resb DST_BYTES
SRC_BUF:                resb SRC_BYTES

section .text follows=mzhdr vstart=0
text_base:

; FAIL text[, NAMED]: ends the program with "ombrefold: " + text; the text
; sits right after the call, so a check costs no pointer load. With NAMED the
; entry's name and ": " come before the text. A text that starts with
; "cannot " keeps only the rest, marked by MSG_CANNOT in its length byte:
; fatal prints those words from its own copy.
MSG_CANNOT      equ 0x80
NAMED           equ 0x40
MSG_LEN_MASK    equ 0x3F
%macro FAIL 1-2 0
        call    fatal_here
  %substr %%head %1 1,CANNOT_LEN
  %ifidn %%head, 'cannot '
    %substr %%rest %1 CANNOT_LEN + 1,-1
        db      (%%end - %%text) | MSG_CANNOT | %2
%%text: db      %%rest
  %else
        db      (%%end - %%text) | %2
%%text: db      %1
  %endif
%%end:
  %if %%end - %%text > MSG_LEN_MASK
    %error "message too long for its length byte"
  %endif
%endmacro

; FAIL_IF cc, text[, NAMED]: FAIL when condition cc holds.
%macro FAIL_IF 2-3 0
        j%-1    %%ok
        FAIL    %2, %3
%%ok:
%endmacro

start:
        push    es                      ; the PSP, taken back for the run-after
        push    cs
        pop     ds
        cld
        xor     ax, ax
        mov     [g_out_handle], ax      ; no file of ours open: fatal has none to delete
        mov     [g_extracting], al      ; the first walk over the records checks them
        CPU_CHECK
        mov     ah, 0x30
        int     0x21
        cmp     al, 3
        FAIL_IF b, 'needs DOS 3.0'

        ; own path: after the environment strings, their closing empty string
        ; and the count word
        mov     es, [es:0x2C]
        xor     di, di
        xor     ax, ax
        mov     cx, 0x8000
find_path:
        scasb
        je      found_path
        repne scasb
        je      find_path
        jmp     short no_self
found_path:
        lea     si, [di+2]
        push    es
        pop     ds                      ; DS:SI = the own path
        push    cs
        pop     es
        mov     di, g_self              ; its canonical form, which no entry may have
        mov     ah, 0x60
        int     0x21
        mov     dx, si
        jc      .not_found
        mov     ax, 0x3D00              ; read-only
        int     0x21
.not_found:
        push    cs
        pop     ds
        jnc     opened_self
no_self:
        FAIL    'cannot open itself'
opened_self:
        mov     [g_handle], ax

        ; the trailer and the header stay where they are read: the walk
        ; takes its fields from there
        mov     ax, 0x4202
        mov     cx, -1
        mov     dx, -TRAILER_LEN
        call    dos_archive
        mov     dx, g_trailer
        mov     cx, TRAILER_LEN
        mov     bp, 'TR'
        call    read_tagged
        jne     bad_trailer
        test    byte [si+3], 0x80       ; DOS lseek caps at 2 GiB
        jz      trailer_ok
bad_trailer:
        FAIL    'bad trailer'
trailer_ok:

        xor     ax, ax
        call    seek_archive
        mov     dx, g_header
        mov     cx, HEADER_LEN
        mov     bp, 'AR'
        call    read_tagged
        jne     bad_header
        lodsb
        cmp     al, 1
        je      header_ok
bad_header:
        FAIL    'bad archive header'    ; magic or version
header_ok:
        lodsb                           ; algorithm
%ifdef ALGO_LZMA
        cmp     al, ALGO_LZMA_BYTE
        FAIL_IF ne, 'lzma stub: not an lzma archive'
%else
        cmp     al, 2
        FAIL_IF a, 'bad algo'
%endif

        ; Two walks over the records. The first checks every name, compares
        ; its canonical path with the stub's own and checks every chunk
        ; header, seeking over the payloads; so an entry that is the running
        ; .EXE (creating it would cut the archive off under the stub), a bad
        ; name or a bad chunk header is refused before any file is written.
        ; The second extracts.
walk_records:
        mov     ax, HEADER_LEN
        call    seek_archive
        mov     ax, [g_header + HEADER.file_count]
        mov     [g_files_left], ax
next_file:
        sub     word [g_files_left], 1
        jc      walk_done
        READ_NAME
        mov     dx, g_record
        mov     cx, RECORD_FIXED
        call    read_exact
        test    byte [g_extracting], 1
        jnz     extract_file

check_entry:
        mov     si, g_name
        mov     di, g_canon
        mov     ah, 0x60
        int     0x21
        jc      cannot_create           ; DOS could not place it either
        mov     si, di
        mov     di, g_self
.same:
        lodsb
        scasb
        jne     next_chunk
        test    al, al
        jnz     .same
        FAIL    'would overwrite this archive', NAMED

walk_done:
        xor     byte [g_extracting], 1
        jnz     walk_records            ; every entry passed: now extract
        jmp     files_done

extract_file:
        ; a read-only file could refuse the writes: that bit comes after close
        mov     cl, [g_record + RECORD.attrs]   ; CH = 0
        and     cl, ATTR_CREATE
        mov     dx, g_name
        mov     ah, 0x3C
        int     0x21
        ; the failure and the chunk loop's rarer paths sit out of the way
        ; here, in reach of their short jumps
        jnc     created
cannot_create:
        FAIL    'cannot create file', NAMED

empty_chunk:
        test    dx, dx
        jz      next_chunk
        FAIL    'zero csize, nonzero usize'

%ifndef ALGO_LZMA
stored_chunk:                           ; copied through g_dst in pieces
        cmp     cx, dx
        FAIL_IF ne, 'bad stored chunk'
        test    byte [g_extracting], 1
        jz      skip_payload
        xchg    ax, cx
        mov     dx, g_dst
stored_piece:
        MIN_PIECE
        sub     ax, cx
        push    ax
        call    read_exact
        call    write_out
        pop     ax
        test    ax, ax
        jnz     stored_piece
        jmp     short next_chunk
%endif

skip_payload:                           ; the checking walk: CX = csize
        mov     dx, cx
        xor     cx, cx
        mov     ax, 0x4201
        call    dos_archive
        jmp     short next_chunk

created:
        mov     [g_out_handle], ax
next_chunk:
        sub     word [g_record + RECORD.chunk_count], 1
        jc      chunks_done
        call    read_io
        mov     si, dx
        lodsw
        xchg    ax, cx                  ; CX = csize
        lodsw
        xchg    ax, dx                  ; DX = usize
        jcxz    empty_chunk

%ifdef ALGO_LZMA
        mov     bx, DECODER_ROW
%else
        mov     al, [g_header + HEADER.algorithm]
        test    al, al
        jz      stored_chunk
        mov     ah, DECODER_ROW
        mul     ah
        xchg    ax, bx                  ; BX = the algorithm's row + DECODER_ROW
%endif
        ; the whole payload into the source buffer, decoded into g_dst
        cmp     cx, SRC_BYTES
        mov     si, [bx + decoders - DECODER_ROW + 2]
        ja      .refuse                 ; lands on the ja below, flags kept
        cmp     dx, DST_BYTES
        mov     si, [bx + decoders - DECODER_ROW + 4]
.refuse:
        ja      fatal
        test    byte [g_extracting], 1
        jz      skip_payload
        push    dx
        push    bx
        mov     dx, SRC_BUF
        call    read_exact
        pop     bx
        mov     si, dx
        mov     di, g_dst
        pop     dx
        push    dx
        call    [bx + decoders - DECODER_ROW]
        pop     cx
        jnc     decoded
        FAIL    'corrupt chunk data'
decoded:
        mov     dx, g_dst
        call    write_out
        jmp     short next_chunk

chunks_done:
        call    read_io                 ; filecrc: not compared here
        test    byte [g_extracting], 1
        jnz     .extracted
        jmp     next_file
.extracted:
        mov     bx, [g_out_handle]
        mov     si, g_record + RECORD.ts
        lodsw
        xchg    ax, cx                  ; time
        lodsw
        mov     dx, ax                  ; date
        or      ax, cx
        jz      close_file
        mov     ax, 0x5701
        int     0x21
        FAIL_IF c, 'cannot set date', NAMED
close_file:
        mov     ah, 0x3E
        int     0x21
        jc      write_error
        and     word [g_out_handle], 0  ; complete: a later failure keeps it
        mov     al, [g_record + RECORD.attrs]
        test    al, ATTR_READ_ONLY
        jz      report_file
        and     ax, ATTR_KEPT
        xchg    ax, cx
        mov     dx, g_name
        mov     ax, 0x4301
        int     0x21
        FAIL_IF c, 'cannot set attributes', NAMED
report_file:
        mov     dx, two_spaces
        call    print_two
        mov     dx, g_name
        mov     cl, [g_name_len]        ; CH = 0
        dec     cx
        call    print
        call    print_crlf
        jmp     next_file

; write_out: writes CX bytes from DX to the file being extracted; a short
; write is a full disk. Keeps CX, DX.
write_out:
        mov     bx, [g_out_handle]
        mov     ah, 0x40
        int     0x21
        jc      write_error
        cmp     ax, cx
        jne     write_error
.done:
        ret
write_error:
        FAIL    'write error', NAMED
read_error:
        FAIL    'read error'

; seek_archive: moves the archive file to archive_offset + AX.
seek_archive:
        mov     dx, [g_trailer + TRAILER.archive_offset]
        mov     cx, [g_trailer + TRAILER.archive_offset + 2]
        add     dx, ax
        adc     cx, 0
        mov     ax, 0x4200
; dos_archive: INT 21h function AX on the archive file (BX = its handle); a
; failure is a read error.
dos_archive:
        mov     bx, [g_handle]
        int     0x21
        jc      read_error
        ret

; read_io: reads the 4 bytes of a chunk header or a filecrc into g_io.
read_io:
        mov     cx, CHUNK_size
        mov     dx, g_io
; read_exact: reads exactly CX bytes of the archive into DX; keeps CX, DX.
read_exact:
        mov     ah, 0x3F
        call    dos_archive
        cmp     ax, cx
        je      write_out.done
        FAIL    'truncated archive'

; read_tagged: reads exactly CX bytes of the archive into DX; ZF set when
; they open with "OF" and the two characters in BP. SI = DX + 4 then.
read_tagged:
        call    read_exact
        mov     si, dx
        lodsw
        cmp     ax, 'OF'
        jne     .done
        lodsw
        cmp     ax, bp
.done:
        ret

print_crlf:
        mov     dx, crlf
print_two:
        mov     cx, 2
; print: CX bytes from DX to standard output.
print:
        mov     bx, 1
        mov     ah, 0x40
        int     0x21
        ret

fatal_here:                             ; the message follows the call
        pop     si
; fatal: deletes the file being extracted, if any, so that no file cut short
; is left looking complete; then "ombrefold: " + the message at SI (length
; byte first with its MSG_CANNOT and NAMED bits) + CR LF, and exit code 1.
fatal:
        mov     bx, [g_out_handle]
        test    bx, bx
        jz      .report
        mov     ah, 0x3E
        int     0x21
        mov     dx, g_name
        mov     ah, 0x41
        int     0x21
.report:
        lodsb
        xchg    ax, bp                  ; BP: the length byte, through every print
        mov     dx, msg_prefix
        mov     cx, MSG_PREFIX_LEN
        call    print                   ; keeps SI and BP
        test    bp, NAMED
        jz      .unnamed
        mov     dx, g_name
        mov     cl, [g_name_len]        ; CH = 0
        dec     cx
        call    print
        mov     dx, colon_space
        call    print_two
.unnamed:
        test    bp, MSG_CANNOT
        jz      .text
        mov     dx, cannot_words
        mov     cl, CANNOT_LEN          ; CH = 0
        call    print
.text:
        xchg    ax, bp
        and     ax, MSG_LEN_MASK
        xchg    ax, cx
        mov     dx, si
        call    print
        call    print_crlf
        mov     ax, 0x4C01
        int     0x21

files_done:
        test    byte [g_header + HEADER.flags], FLAG_RUN_AFTER  ; in the low byte
        jz      exit_ok

        ; at most 127 bytes of the command and a NUL after them
        mov     ax, [g_header + HEADER.run_after_offset]
        call    seek_archive
        mov     dx, RUN_AFTER_BUF
        mov     cx, RUN_AFTER_LEN - 1
        mov     ah, 0x3F
        call    dos_archive
        xchg    ax, si
        mov     [RUN_AFTER_BUF+si], ch  ; CH = 0
        mov     ah, 0x3E
        int     0x21

run_after:
        ; the program name is the text up to the first space, NUL-terminated
        ; in place; the tail is the rest's length, a space and the rest, CR
        ; (only CR when nothing follows). The file name (after the last \, /
        ; or :) must have a character before a final .COM or .EXE in any case:
        ; DOS EXEC would run any other file as a .COM image, that is, jump
        ; into its bytes
        mov     si, dx                  ; RUN_AFTER_BUF
        ; DX = start of the file name, CH = 0 after every scan
.name:
        lodsb
        mov     di, path_separators
        mov     cx, PATH_SEPARATOR_COUNT
        repne scasb
        jne     .in_name
        mov     dx, si
.in_name:
        cmp     al, ' '
        je      .name_end
        test    al, al
        jnz     .name
.name_end:
        mov     [si-1], ch
        mov     bx, si                  ; BX = after the name's NUL
        mov     di, g_tail + 1
        test    al, al
        jz      .tail_end
        cmp     [si], ch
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

        lea     si, [bx-5]              ; SI = the last four characters
        cmp     si, dx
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

        ; EXEC block: environment 0 (DOS copies the stub's own), the tail,
        ; and the stub's own two FCBs
        pop     dx                      ; the PSP
        mov     di, g_exec
        xor     ax, ax
        stosw
        mov     ax, g_tail
        stosw
        mov     ax, ds
        stosw
        mov     ax, 0x5C
        stosw
        xchg    ax, dx
        stosw
        xchg    ax, dx
        mov     al, 0x6C
        stosw
        xchg    ax, dx
        stosw
        mov     es, ax
        ; keep PSP .. stack, free the rest; DOS loads the image right after
        ; the 256-byte PSP
        mov     bx, 0x10 + MEM_PARAGRAPHS
        mov     ah, 0x4A
        int     0x21
        jc      run_failed
        push    ds
        pop     es
        mov     ax, 0x4B00
        mov     dx, RUN_AFTER_BUF
        mov     bx, g_exec
        int     0x21
        mov     bx, cs                  ; EXEC may leave any register behind
        cli
        mov     ss, bx
        mov     sp, stack_top
        sti
        mov     ds, bx
        jc      run_failed
        mov     ah, 0x4D                ; the program's return code in AL: a
        int     0x21                    ; batch file sees what the program said
        jmp     short exit_al
run_failed:
        FAIL    'cannot run program'
exit_ok:
        mov     al, 0
exit_al:
        mov     ah, 0x4C
        int     0x21

%ifdef ALGO_LZMA
  %ifdef LZMA_DECODER_MISSING
lzma_decode:
        stc
        ret
  %else
    %include "depack/lzma.asm"
  %endif
%else
  %include "depack/aplib.asm"
  %include "depack/lzsa2.asm"
%endif

section .text

%macro MESSAGE 2
%1:     db      %%end - %1 - 1, %2
%%end:
%endmacro

; Decoder rows: entry point, csize message, usize message (by algorithm).
DECODER_ROW     equ 6
decoders:
%ifdef ALGO_LZMA
        dw      lzma_decode, msg_lzma_csize, msg_lzma_usize
%else
        dw      aplib_decode, msg_aplib_csize, msg_aplib_usize
        dw      lzsa2_decode, msg_lzsa2_csize, msg_lzsa2_usize
%endif

msg_prefix:     db      'ombrefold: '
MSG_PREFIX_LEN  equ $ - msg_prefix
colon_space     equ $ - 2               ; the prefix ends in ": "
cannot_words:   db      'cannot '
two_spaces:     db      '  '
crlf:           db      13, 10
        NAME_TABLES
%ifdef ALGO_LZMA
        MESSAGE msg_lzma_csize,  'lzma csize'
        MESSAGE msg_lzma_usize,  'lzma usize'
%else
        MESSAGE msg_aplib_csize, 'aplib csize'
        MESSAGE msg_aplib_usize, 'aplib usize'
        MESSAGE msg_lzsa2_csize, 'lzsa2 csize'
        MESSAGE msg_lzsa2_usize, 'lzsa2 usize'
%endif

image_end:

section .bss
RUN_AFTER_BUF:          resb RUN_AFTER_LEN
g_tail:                 resb RUN_AFTER_LEN
g_trailer:              resb TRAILER_LEN
g_header:               resb HEADER_LEN
g_io:                   resb CHUNK_size     ; chunk header, filecrc
g_name_len:             resb 1
g_name:                 resb 13
g_stem:                 resb 12             ; the text, letters folded, digit 1..9 at 3 as 1
g_record:               resb RECORD_FIXED
g_extracting:           resb 1              ; 0 in the walk that checks, 1 in the one that extracts
g_self:                 resb PATH_BYTES     ; the stub's own path, canonical (INT 21h 60h)
g_canon:                resb PATH_BYTES     ; an entry's path, canonical
                        alignb 2
g_handle:               resw 1
g_out_handle:           resw 1              ; the file being extracted; 0 when none is open
g_files_left:           resw 1
g_exec:                                     ; EXEC parameter block
g_exec_env:             resw 1
g_exec_tail:            resd 1
g_exec_fcb1:            resd 1
g_exec_fcb2:            resd 1
g_stack:                resb STACK_BYTES
stack_top:
mem_end:

IMAGE_LEN       equ image_end - text_base
FILE_LEN        equ MZ_HEADER_BYTES + IMAGE_LEN
BSS_START       equ (IMAGE_LEN + 15) & ~15  ; where nasm places .bss
MEM_LEN         equ BSS_START + (mem_end - bss_base)
BSS_PARAGRAPHS  equ (MEM_LEN - IMAGE_LEN + 15) / 16
MEM_PARAGRAPHS  equ (MEM_LEN + 15) / 16
section .text
        times -(MEM_LEN > 0x10000) db 0     ; stub memory beyond one segment
