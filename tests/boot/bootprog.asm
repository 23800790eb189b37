; A tiny network boot program for the end-to-end tests: loaded at 0000:7C00,
; it prints a line on COM1 and ends the virtual PC through the debug-exit port.
        bits 16
        org 0x7c00
start:  cli
        xor ax, ax
        mov ds, ax
        mov si, msg
.next:  lodsb
        test al, al
        jz .done
        mov ah, al
        mov dx, 0x3fd
.wait:  in al, dx
        test al, 0x20
        jz .wait
        mov dx, 0x3f8
        mov al, ah
        out dx, al
        jmp .next
.done:  mov dx, 0xf4
        mov al, 0x21
        out dx, al
        hlt
        jmp .done
msg:    db "OVALGATE BOOT PROGRAM RUNNING", 13, 10, 0
