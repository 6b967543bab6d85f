; .COM: WAIT, an 8086 instruction the 8088 timing table does not give.
        cpu 8086
        org 100h
        wait
        mov ax, 4C00h
        int 21h
