; Network boot programs, started by a PXE boot ROM at 0000:7C00.
;
; Built four ways from this file:
;   (default)      the one-image loader: boots the image named after its own
;                  boot file ("host.0" loads "host.img" from the same server)
;   MENU_PXE       the .pxe menu boot file
;   MENU_TCPIP     the .mnu menu boot file
;   MENU_NETWARE   the .mlt menu boot file
; The menu files carry their menu data block at BLOCK; the library writes the
; header fields and the block, this code only reads them.
;
; Each program fetches the chosen image file through the ROM's TFTP calls into
; memory at 1 MB and hands over to the image's own header (code header or
; image loader), which makes the diskette image drive A: and boots it.
; Hand-over: the first 4096 bytes of the file are copied to HEADER_SEG:0 and
; entered at HEADER_SEG:0000 with
;   EAX = HANDOVER_MAGIC, EDI = physical address of the file in memory,
;   ECX = bytes of the file loaded, DL = extra keep bits (bit 0 UNDI, bit 1
;   base code) that a menu entry asks for on top of the header's own.

        bits 16
        cpu 386
        org 0x7c00

HEADER_SEG      equ 0x1000              ; the header is entered here
PACKET_SEG      equ 0x2000              ; TFTP packets land here before they go high
PACKET_SIZE     equ 1432                ; the block size asked for (fits an Ethernet frame)

; Working memory behind the program (the largest menu file ends at 8E2Ah),
; cleared at the start.
SCRATCH         equ 0x9400
SCRATCH_SIZE    equ 1024
cached          equ SCRATCH             ; PXENV_GET_CACHED_INFO, 12 bytes
tftp_read       equ SCRATCH + 16        ; PXENV_TFTP_READ, 10 bytes
tftp_close      equ SCRATCH + 32        ; PXENV_TFTP_CLOSE: status
loaded          equ SCRATCH + 36        ; dword
limit           equ SCRATCH + 40        ; dword
dot_at          equ SCRATCH + 44        ; dword
keep_extra      equ SCRATCH + 48        ; byte
tftp_open       equ SCRATCH + 64        ; PXENV_TFTP_OPEN: status, server, gateway, name[128], port, size
boot_file       equ SCRATCH + 256       ; 128 bytes
menu_vars       equ SCRATCH + 512       ; the menu's own

; Menu data block fields
B_WAIT          equ 5
B_COUNT         equ 7
B_DEFAULT       equ 9
B_COLOURS       equ 13
B_TITLE         equ 17
B_PATH          equ 81
B_DESC          equ 145
B_NAMES         equ 1169
B_LOCAL         equ 2193                ; TCP/IP and NetWare menus
B_FLAGS         equ 2193                ; PXE menus: one word per entry
BLOCK_SIZE      equ 2225

%ifdef MENU_PXE
  %define MENU
  BLOCK equ 2182
  BLK equ 0x7c00 + BLOCK
  FILE_SIZE equ 4650
        db 0xeb, 0x23
        db "NLXPXE"
        dw BLOCK
        db "PXE Menu Boot File v1.20", 13, 10, 0
%elifdef MENU_TCPIP
  %define MENU
  BLOCK equ 2006
  BLK equ 0x7c00 + BLOCK
  FILE_SIZE equ 4496
        db 0xeb, 0x26
        db "KSAPI", 0
        dw BLOCK
        db "TCP/IP Menu Boot File v1.20", 13, 10, 0
%elifdef MENU_NETWARE
  %define MENU
  BLOCK equ 1716
  BLK equ 0x7c00 + BLOCK
  FILE_SIZE equ 4608
        db 0xeb, 0x3e, 0x90
        db "Multi2.1"
        times 62 - ($ - $$) db 0        ; parameter block and name, written by the library
        dw BLOCK
%else
        jmp     short start
        nop
%endif

start:  cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, 0x7c00
        mov     ds, ax
        mov     es, ax
        sti
        cld
        jmp     0:.cs0
.cs0:   mov     di, SCRATCH
        mov     cx, SCRATCH_SIZE
        xor     al, al
        rep     stosb
        call    find_pxe
        jnc     .pxe
        mov     si, msg_nopxe
        jmp     fatal
.pxe:   call    read_cached_info
        jc      fatal
%ifdef MENU
        call    run_menu                ; BX = chosen entry
        call    entry_file_name
        jc      local_boot
%else
        call    own_image_name
        xor     dl, dl
%endif
        mov     [keep_extra], dl
        mov     si, msg_loading
        call    puts
        mov     si, tftp_open + 10
        call    puts
        call    fetch_image
        jc      fatal
        mov     si, msg_crlf
        call    puts
        ; The first 4096 bytes of the file are its header: copy it down and
        ; start it.
        mov     esi, IMAGE_BASE
        mov     edi, HEADER_SEG * 16
        mov     ecx, 4096
        call    copy_phys
        mov     si, msg_move
        jc      fatal
        mov     eax, HANDOVER_MAGIC
        mov     edi, IMAGE_BASE
        mov     ecx, [loaded]
        mov     dl, [keep_extra]
        jmp     HEADER_SEG:0

; fatal: prints DS:SI and gives the client back to the BIOS.
fatal:  call    puts
        mov     si, msg_crlf
        call    puts
        int     0x18
.halt:  hlt
        jmp     .halt

%ifdef MENU
local_boot:
%ifdef MENU_PXE
        int     0x18                    ; the ROM goes on with the next boot device
%else
        mov     al, [BLK + B_LOCAL]
        and     al, 3
        cmp     al, 2
        jne     .i18
        int     0x19
.i18:   int     0x18
%endif
        jmp     fatal.halt
%endif

; read_cached_info: the TFTP server and gateway from the boot server's reply
; (the DHCP acknowledgement when there is none) and, for the loader, the boot
; file name. CF and SI = message on failure.
read_cached_info:
        mov     word [cached + 2], 3    ; the boot server's reply
        call    .get
        jc      .fail
        cmp     dword [es:bx + 20], 0   ; siaddr
        jne     .got
        mov     word [cached + 2], 2    ; the DHCP acknowledgement
        call    .get
        jc      .fail
.got:   mov     eax, [es:bx + 20]
        mov     [tftp_open + 2], eax
        mov     eax, [es:bx + 24]       ; giaddr
        mov     [tftp_open + 6], eax
        lea     si, [bx + 108]          ; file
        mov     di, boot_file
        mov     cx, 127
.copy:  mov     al, [es:si]
        inc     si
        mov     [di], al
        inc     di
        test    al, al
        loopnz  .copy
        mov     byte [di], 0
        xor     ax, ax
        mov     es, ax
        clc
        ret
.fail:  xor     ax, ax
        mov     es, ax
        mov     si, msg_cached
        stc
        ret
.get:   mov     word [cached + 4], 0    ; BufferSize 0: point at the ROM's copy
        mov     dword [cached + 6], 0
        mov     di, cached
        mov     bx, 0x0071              ; PXENV_GET_CACHED_INFO
        call    pxe_call
        jc      .ret
        les     bx, [cached + 6]
        mov     ax, es
        or      ax, bx
        jnz     .ret
        stc
.ret:   ret

%ifndef MENU
; own_image_name: FileName = the boot file's name with its extension
; replaced by ".img" (or ".img" added).
own_image_name:
        mov     si, boot_file
        mov     di, tftp_open + 10
        xor     bx, bx                  ; where the extension starts
.copy:  lodsb
        cmp     al, '/'
        jne     .dot
        xor     bx, bx
.dot:   cmp     al, '.'
        jne     .put
        mov     bx, di
.put:   stosb
        test    al, al
        jnz     .copy
        dec     di
        test    bx, bx
        jz      .add
        mov     di, bx
.add:   cmp     di, tftp_open + 10 + 122
        jbe     .ok
        mov     di, tftp_open + 10 + 122
.ok:    mov     si, ext_img
        mov     cx, 5
        rep     movsb
        ret
%endif

; fetch_image: reads the file named in tftp_open to IMAGE_BASE, up to what
; its header says must be loaded. [loaded] = bytes read. CF and SI = message
; on failure.
fetch_image:
        mov     word [tftp_open + 138], 0x4500  ; port 69, network order
        mov     word [tftp_open + 140], PACKET_SIZE
        mov     di, tftp_open
        mov     bx, 0x0020              ; PXENV_TFTP_OPEN
        call    pxe_call
        mov     si, msg_open
        jc      .err
        mov     dword [loaded], 0
        mov     dword [limit], 0xffffffff
.read:  mov     word [tftp_read + 4], PACKET_SIZE
        mov     word [tftp_read + 6], 0
        mov     word [tftp_read + 8], PACKET_SEG
        mov     di, tftp_read
        mov     bx, 0x0022              ; PXENV_TFTP_READ
        call    pxe_call
        mov     si, msg_read
        jc      .err
        movzx   ecx, word [tftp_read + 4]
        jecxz   .eof
        mov     esi, PACKET_SEG * 16
        mov     edi, IMAGE_BASE
        add     edi, [loaded]
        call    copy_phys
        mov     si, msg_move
        jc      .err
        mov     eax, [loaded]
        add     [loaded], ecx
        cmp     eax, 0
        jne     .more
        call    image_limit             ; the first block holds the header
        jc      .err
.more:  mov     eax, [loaded]           ; a dot every 64 KiB
        xor     eax, [dot_at]
        test    eax, 0xffff0000
        jz      .nodot
        mov     eax, [loaded]
        mov     [dot_at], eax
        mov     si, msg_dot
        call    puts
.nodot: mov     eax, [loaded]
        cmp     eax, [limit]
        jae     .done
        cmp     cx, [tftp_open + 140]   ; a short block ends the file
        jae     .read
.eof:   cmp     dword [loaded], 0
        je      .empty
        ; A file may end before its load size (which rounds up): the header
        ; checks what it needs and fills the rest of the volume with zeros.
.done:  mov     di, tftp_close
        mov     bx, 0x0021              ; PXENV_TFTP_CLOSE
        call    pxe_call
        clc
        ret
.empty: mov     si, msg_empty
.err:   push    si
        mov     di, tftp_close
        mov     bx, 0x0021
        call    pxe_call
        pop     si
        stc
        ret

; image_limit: from the header in the first packet (at PACKET_SEG:0), how
; many bytes of the file must be loaded; refuses files that are no image with
; a header, and images that do not fit in memory.
image_limit:
        push    es
        push    word PACKET_SEG
        pop     es
        cmp     dword [loaded], 512
        jb      .bad
        cmp     dword [es:14], 'ExTx'
        jne     .netware
        cmp     dword [es:18], 'TCP/'
        jne     .bad
        movzx   eax, word [es:12]       ; loadSizeKB
        test    eax, eax
        jz      .bad
        shl     eax, 10
        movzx   edx, word [es:10]       ; diskImageOffset
        jmp     .sum
.netware:
        cmp     dword [es:28], 'KSLO'
        jne     .bad
        cmp     dword [es:32], 'ADER'
        jne     .bad
        movzx   eax, word [es:19]       ; total sectors of the copied parameter block
        shl     eax, 9
        movzx   edx, word [es:39]
.sum:   add     eax, edx
        mov     [limit], eax
        ; The BIOS's count of memory above 1 MB, in KiB.
        mov     ah, 0x88
        int     0x15
        jc      .room
        movzx   edx, ax
        shl     edx, 10
        cmp     [limit], edx
        ja      .noroom
.room:  pop     es
        clc
        ret
.noroom:
        mov     si, msg_memory
        jmp     .fail
.bad:   mov     si, msg_notimage
.fail:  pop     es
        stc
        ret

%ifdef MENU
; entry_file_name: FileName = path + image name of entry BX; DL = the keep
; bits of the entry. CF when the entry boots from the hard drive.
entry_file_name:
        mov     ax, bx
        shl     ax, 6
        mov     si, BLK + B_NAMES
        add     si, ax
        cmp     byte [si], 0
        stc
        je      .ret
        push    si
        mov     di, tftp_open + 10
        mov     si, BLK + B_PATH
        mov     cx, 63
        call    copy_text
        pop     si
        mov     cx, 63
        call    copy_text
        mov     byte [di], 0
        xor     dl, dl
%ifdef MENU_PXE
        shl     bx, 1
        mov     al, [BLK + B_FLAGS + 1 + bx]
        test    al, 0x40                ; keep UNDI
        jz      .base
        or      dl, 1
.base:  test    al, 0x80                ; keep base code (and with it UNDI)
        jz      .ok
        or      dl, 3
.ok:
%endif
        clc
.ret:   ret

; copy_text: copies the text at SI (at most CX characters) to DI, without
; its NUL.
copy_text:
        lodsb
        test    al, al
        jz      .end
        stosb
        loop    copy_text
.end:   ret
%endif

%include "common.inc"
%ifdef MENU
%include "menu.inc"
%endif

%ifdef MENU_NETWARE
        ; This block comes early in the file: the texts follow it.
        times BLOCK - ($ - $$) db 0
        times BLOCK_SIZE db 0
%endif
msg_nopxe:      db "No PXE API: cannot load a boot image", 0
msg_cached:     db "The boot ROM holds no boot server reply", 0
msg_loading:    db 13, 10, "Loading ", 0
msg_open:       db 13, 10, "TFTP: the image file cannot be opened", 0
msg_read:       db 13, 10, "TFTP: the transfer failed", 0
msg_empty:      db 13, 10, "The image file is empty", 0
msg_move:       db 13, 10, "The memory above 1 MB cannot be written", 0
msg_notimage:   db 13, 10, "The file is not a boot image with a header", 0
msg_memory:     db 13, 10, "Not enough memory above 1 MB for the image", 0
msg_dot:        db ".", 0
msg_crlf:       db 13, 10, 0
%ifndef MENU
ext_img:        db ".img", 0
%endif

%ifdef MENU
%ifndef MENU_NETWARE
        times BLOCK - ($ - $$) db 0     ; the code must end before the data block
        times BLOCK_SIZE db 0
%endif
        times FILE_SIZE - ($ - $$) db 0
%endif
