; The boot sector of a test volume that tells whether the boot ROM's PXE API
; is still there once drive A: is booted (INT 1Ah AX=5650h answers 564Eh
; while it is). Prints on COM1 and ends the virtual PC through the
; debug-exit port.
%include "sector_start.inc"

        mov     ax, 0x5650
        int     0x1a
        mov     si, m_gone
        jc      .say
        cmp     ax, 0x564e
        jne     .say
        mov     si, m_present
.say:   jmp     finish

%include "diskio.inc"

m_present:  db "PXE API PRESENT", 0
m_gone:     db "PXE API GONE", 0
drive:      db 0
        times 510 - ($ - $$) db 0
        dw 0xaa55
