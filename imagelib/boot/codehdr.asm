; The 4096-byte header in front of a boot image's diskette volume.
;
; Built two ways from this file: the code header of TCP/IP images (default)
; and, with NETWARE, the NetWare image loader. The library copies the whole
; block and patches only its fields; the code reads them:
;   preOS            3 hides the banner, anything else shows it
;   writeProtected   non-zero: writes to drive A: fail with status 03h
;   keep             bit 0 keep UNDI, bit 1 keep UNDI and base code; what is
;                    not kept is unloaded through the PXE API
;   loadSizeKB       how much of the file the loader fetched (the rest of the
;                    volume is free space and reads as zeros)
;   sectorsPerTrack  the geometry of drive A:, with the boot sector's heads
; The loader has no writeProtected and keep: its drive is writable and the
; PXE stack is unloaded; its geometry is its own copy of the parameter block.
;
; A network boot program starts it at SEG:0000 with EAX = "OVGL", EDI = the
; physical address of the whole file in memory, ECX = the bytes loaded and
; DL = keep bits to add. It moves the volume to the top of the memory block
; that holds 1 MB and hooks INT 15h so that the memory calls leave it out,
; moves itself into the top 4 KiB of conventional memory, hooks INT 13h so
; that drive A: is the diskette image in memory, and boots the image's boot
; sector.

        bits 16
        cpu 386
        org 0

%ifdef NETWARE
        db 0xeb, 0x6b, 0x90
        db "Halvoran"
        times 17 db 0                   ; parameter block, copied from the volume
        db "KSLOADER", 0
        dw 0x0400                       ; loaderVersion
        dw 4096                         ; diskImageOffset
        db 0                            ; preOS
banner: db "Ovalgate image loader: the diskette image is drive A:", 13, 10, 0
        times 109 - ($ - $$) db 0
F_OFFSET        equ 39
F_PREOS         equ 41
F_SPT           equ 24                  ; sectors per track of the parameter block copy
%else
        db 0xeb, 0x23
        db "KSAPI"
        dw 0x0500                       ; headerVersion
        db 1                            ; headerBuild
        dw 4096                         ; diskImageOffset
        dw 1440                         ; loadSizeKB
        db "ExTx"
        db "TCP/IP image"
        db 0                            ; preOS
        db 1                            ; writeProtected
        db 0                            ; keep
        dw 18                           ; sectorsPerTrack
        dw 512                          ; bytesPerSector
F_OFFSET        equ 10
F_PREOS         equ 30
F_WP            equ 31
F_KEEP          equ 32
F_SPT           equ 33
%endif
        jmp     main

%ifndef NETWARE
banner: db "Ovalgate network boot: the diskette image is drive A:", 0
banner_ro:      db " (read-only)", 13, 10, 0
banner_rw:      db " (writable)", 13, 10, 0
%endif
msg_direct:     db "This boot image must be started by Ovalgate's network boot program", 13, 10, 0
msg_bad:        db "The diskette image in this file is damaged or incomplete", 13, 10, 0
msg_memory:     db "Not enough memory above 1 MB for the diskette image", 13, 10, 0
msg_noboot:     db "The diskette image's boot sector cannot be read", 13, 10, 0

; Bytes 510 and 511 must never hold the boot signature 55 AA: a first sector
; ending in it would make the file a bare NetWare volume.
        times 510 - ($ - $$) db 0
%ifdef NETWARE
        dw 0xaa55                       ; the loader itself is a boot sector
%else
        dw 0
%endif

SECTOR_BUF      equ 0x0e00              ; the boot sector while it is checked
ZERO_SEG        equ 0x2000              ; 32 KiB of zeros to clear the unloaded rest

main:   cli
        cld
        ; A boot ROM or BIOS that starts this file itself enters it at
        ; 0000:7C00, not at SEG:0000: make CS:0 the header's first byte, as
        ; everything below is assembled for offset 0. EAX stays as it came.
        call    .where
.where: pop     bx
        sub     bx, .where              ; the header's offset in CS
        jz      .normal
        shr     bx, 4                   ; 7C00h and every ROM load address are paragraphs
        mov     si, cs
        add     bx, si
        push    bx
        push    word .normal
        retf
.normal:
        push    cs
        pop     ds
        cmp     eax, HANDOVER_MAGIC
        je      .started
        sti
        mov     si, msg_direct
        jmp     fatal
.started:
        sti
        mov     [image_phys], edi
        mov     [loaded], ecx
%ifdef NETWARE
        mov     byte [wp], 0
%else
        or      dl, [F_KEEP]
        mov     al, [F_WP]
        mov     [wp], al
%endif
        mov     [keep], dl
        movzx   eax, word [F_OFFSET]
        mov     ebx, eax
        add     ebx, 512
        cmp     ecx, ebx
        mov     si, msg_bad
        jb      fatal
        add     eax, edi
        mov     [vol_phys], eax
        call    read_geometry
        jc      fatal
        call    clear_rest
        jc      fatal
        call    place_volume
        call    release_pxe
        ; The top 4 KiB of conventional memory become ours for good.
        xor     ax, ax
        mov     es, ax
        mov     ax, [es:0x413]
        sub     ax, 4
        mov     [es:0x413], ax
        shl     ax, 6
        mov     es, ax
        xor     si, si
        xor     di, di
        mov     cx, 2048
        rep     movsw
        push    es
        push    word resident
        retf

; resident: running in the moved copy.
resident:
        push    cs
        pop     ds
        xor     ax, ax
        mov     es, ax
        cli
        mov     eax, [es:0x13 * 4]
        mov     [old13], eax
        mov     word [es:0x13 * 4], int13
        mov     [es:0x13 * 4 + 2], cs
        mov     word [es:0x1e * 4], dpt ; the diskette parameter table
        mov     [es:0x1e * 4 + 2], cs
        or      byte [es:0x410], 1      ; the BIOS equipment word: a diskette drive
        cmp     dword [hide_start], 0
        je      .shown
        mov     eax, [es:0x15 * 4]
        mov     [old15], eax
        mov     word [es:0x15 * 4], int15
        mov     [es:0x15 * 4 + 2], cs
.shown:
        sti
        cmp     byte [F_PREOS], 3       ; pre-OS without banner
        je      .boot
        mov     si, banner
        call    puts
%ifndef NETWARE
        mov     si, banner_ro
        cmp     byte [wp], 0
        jne     .ro
        mov     si, banner_rw
.ro:    call    puts
%endif
.boot:  xor     ax, ax
        mov     es, ax
        mov     bx, 0x7c00
        mov     ax, 0x0201
        mov     cx, 0x0001
        xor     dx, dx
        int     0x13
        mov     si, msg_noboot
        jc      fatal
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, 0x7c00
        mov     ds, ax
        sti
        xor     dx, dx                  ; booted from drive A:
        jmp     0:0x7c00

fatal:  push    cs
        pop     ds
        call    puts
        int     0x18
.halt:  hlt
        jmp     .halt

; read_geometry: checks the volume's boot sector and takes drive A:'s
; geometry from it and from the header. CF and SI = message when unusable.
read_geometry:
        mov     esi, [vol_phys]
        xor     edi, edi
        mov     di, cs
        shl     edi, 4
        add     edi, SECTOR_BUF
        mov     ecx, 512
        call    copy_phys
        jc      .bad
        cmp     word [SECTOR_BUF + 510], 0xaa55
        jne     .bad
        cmp     word [SECTOR_BUF + 11], 512
        jne     .bad
        movzx   eax, word [SECTOR_BUF + 19]
        test    eax, eax
        jnz     .total
        mov     eax, [SECTOR_BUF + 32]
.total: cmp     eax, 0x100000          ; 512 MB: far beyond a diskette, and no overflow below
        ja      .bad
        mov     [total], eax
        mov     ax, [F_SPT]
        mov     [spt], ax
        mov     bx, [SECTOR_BUF + 26]
        mov     [heads], bx
        ; CHS addressing holds 1 to 63 sectors, 1 to 255 heads, 1024 cylinders.
        test    ax, ax
        jz      .bad
        cmp     ax, 63
        ja      .bad
        test    bx, bx
        jz      .bad
        cmp     bx, 255
        ja      .bad
        mul     bx                      ; sectors per cylinder
        movzx   ecx, ax
        mov     eax, [total]
        test    eax, eax
        jz      .bad
        add     eax, ecx
        dec     eax
        xor     edx, edx
        div     ecx
        cmp     eax, 1024
        ja      .bad
        mov     [cyls], ax
        mov     al, [spt]
        mov     [dpt + 4], al
        ; the drive type that AH=08h reports
        mov     bl, 6
        cmp     al, 36
        jae     .type
        mov     bl, 4
        cmp     al, 18
        jae     .type
        mov     bl, 2
        cmp     al, 15
        jae     .type
        mov     bl, 3
        cmp     word [cyls], 40
        ja      .type
        mov     bl, 1
.type:  mov     [drive_type], bl
        clc
        ret
.bad:   mov     si, msg_bad
        stc
        ret

; clear_rest: the part of the volume that was not loaded reads as zeros.
clear_rest:
        mov     eax, [total]
        shl     eax, 9
        add     eax, [vol_phys]
        mov     [vol_end], eax
        mov     ah, 0x88                ; KiB above 1 MB
        int     0x15
        jc      .fits
        movzx   eax, ax
        shl     eax, 10
        add     eax, 0x100000
        cmp     [vol_end], eax
        mov     si, msg_memory
        ja      .fail
.fits:  push    es
        push    word ZERO_SEG
        pop     es
        xor     di, di
        xor     ax, ax
        mov     cx, 0x4000
        rep     stosw
        pop     es
        mov     edi, [image_phys]
        add     edi, [loaded]
.next:  mov     ecx, [vol_end]
        sub     ecx, edi
        jbe     .done
        cmp     ecx, 0x8000
        jbe     .copy
        mov     ecx, 0x8000
.copy:  mov     esi, ZERO_SEG * 16
        call    copy_phys
        mov     si, msg_memory
        jc      .fail
        add     edi, ecx
        jmp     .next
.done:  clc
        ret
.fail:  stc
        ret

; place_volume: moves the volume to the top of the memory block that holds
; 1 MB, where the INT 15h memory calls can leave it out of the free memory
; they report. Without room above the loaded file it stays where it is, and
; [hide_start] stays 0.
place_volume:
        call    memory_top
        jc      .ret
        mov     ecx, [total]
        shl     ecx, 9
        mov     edx, eax
        sub     eax, ecx
        jb      .ret
        and     eax, 0xfffff000
        cmp     eax, [vol_end]
        jb      .ret
        mov     esi, [vol_phys]
        mov     edi, eax
        mov     ebx, ecx
.copy:  mov     ecx, ebx
        cmp     ecx, 0x8000
        jbe     .move
        mov     ecx, 0x8000
.move:  call    copy_phys
        jc      .ret
        add     esi, ecx
        add     edi, ecx
        sub     ebx, ecx
        jnz     .copy
        mov     [vol_phys], eax
        mov     [hide_start], eax
        mov     [hide_end], edx
.ret:   ret

; memory_top: EAX = the end of the free memory block that holds 1 MB, from
; the BIOS memory map (INT 15h E820h), else from E801h or 88h; CF when the
; BIOS tells none.
memory_top:
        xor     ebx, ebx
.next:  push    es
        push    ds
        pop     es
        mov     di, e820_entry
        mov     eax, 0xe820
        mov     edx, 0x534d4150         ; "SMAP"
        mov     ecx, 20
        int     0x15
        pop     es
        jc      .e801
        cmp     eax, 0x534d4150
        jne     .e801
        cmp     dword [e820_entry + 16], 1      ; usable memory
        jne     .more
        cmp     dword [e820_entry + 4], 0
        jne     .more
        mov     eax, [e820_entry]
        cmp     eax, 0x100000
        ja      .more
        cmp     dword [e820_entry + 12], 0
        jne     .below4g
        add     eax, [e820_entry + 8]
        jc      .below4g
        cmp     eax, 0x100000
        jbe     .more
        clc
        ret
.below4g:
        mov     eax, 0xfffff000
        clc
        ret
.more:  test    ebx, ebx
        jnz     .next
.e801:  mov     ax, 0xe801
        int     0x15
        jc      .e88
        test    ax, ax                  ; some BIOSes answer in CX and DX only
        jnz     .kb
        mov     ax, cx
        mov     bx, dx
.kb:    movzx   eax, ax
        shl     eax, 10
        add     eax, 0x100000
        cmp     eax, 0x1000000          ; a hole below 16 MB ends the block
        jb      .ok
        movzx   ebx, bx
        shl     ebx, 16
        add     eax, ebx
.ok:    clc
        ret
.e88:   mov     ah, 0x88
        int     0x15
        jc      .none
        movzx   eax, ax
        shl     eax, 10
        add     eax, 0x100000
        clc
        ret
.none:  stc
        ret

; release_pxe: unloads what of the PXE stack is not to be kept.
release_pxe:
        mov     al, [keep]
        test    al, 2                   ; base code kept, and UNDI with it
        jnz     .ret
        call    find_pxe
        jc      .ret
        test    al, 1
        jz      .all
        mov     bx, 0x0076              ; PXENV_STOP_BASE
        call    .call
        ret
.all:   mov     bx, 0x0005              ; PXENV_UNDI_SHUTDOWN
        call    .call
        mov     bx, 0x0070              ; PXENV_UNLOAD_STACK
        call    .call
        mov     bx, 0x0015              ; PXENV_STOP_UNDI
.call:  mov     di, pxe_params
        mov     cx, 16
        push    es
        push    ds
        pop     es
        push    di
        push    ax
        xor     al, al
        rep     stosb
        pop     ax
        pop     di
        pop     es
        call    pxe_call
.ret:   ret

; The INT 13h hook: drive 0 is the diskette image; every other drive goes
; to the BIOS.
int13:  cmp     dl, 0
        je      .mine
        jmp     far [cs:old13]
.mine:  sti
        push    bp
        mov     bp, sp                  ; the caller's flags at [bp+6]
        push    ds
        push    cs
        pop     ds
        cmp     ah, 0x02
        je      .read
        cmp     ah, 0x03
        je      .write
        cmp     ah, 0x04
        je      .verify
        cmp     ah, 0x08
        je      .params
        cmp     ah, 0x15
        je      .type
        cmp     ah, 0x01
        je      .status
        cmp     ah, 0x00                ; reset
        je      .ok
        cmp     ah, 0x16                ; change line: the medium never changes
        je      .ok
        cmp     ah, 0x17                ; set the type for a format
        je      .ok
        cmp     ah, 0x18                ; set the medium type for a format
        je      .media
        mov     ah, 0x01                ; invalid function
.fail:  mov     [status], ah
        or      byte [bp + 6], 1
        jmp     .out
.ok:    xor     ah, ah
        mov     [status], ah
        and     byte [bp + 6], 0xfe
.out:   pop     ds
        pop     bp
        iret
.status:
        mov     ah, [status]
        test    ah, ah
        jnz     .fail
        jmp     .ok
.type:  mov     byte [status], 0
        mov     ah, 0x01                ; a diskette drive without change line
        and     byte [bp + 6], 0xfe
        jmp     .out
.media: push    cs
        pop     es
        mov     di, dpt
        jmp     .ok
.params:
        mov     ax, [cyls]
        dec     ax
        mov     ch, al
        mov     cl, ah
        shl     cl, 6
        or      cl, [spt]
        mov     dh, [heads]
        dec     dh
        mov     dl, 1                   ; one diskette drive
        xor     bx, bx
        mov     bl, [drive_type]
        push    cs
        pop     es
        mov     di, dpt
        xor     al, al
        jmp     .ok
.write: cmp     byte [wp], 0
        je      .rw
        xor     al, al
        mov     ah, 0x03                ; write protected
        jmp     .fail
.read:
.verify:
.rw:    mov     [operation], ah
        mov     [count], al
        push    es
        pushad
        call    transfer
        popad
        pop     es
        mov     ah, [result]
        test    ah, ah
        jz      .ok
        xor     al, al
        jmp     .fail

; The INT 15h hook: the memory calls leave the volume, from [hide_start] to
; [hide_end], out of the free memory they report.
int15:  cmp     ah, 0x88
        je      .kb88
        cmp     ax, 0xe801
        je      .e801
        cmp     eax, 0xe820
        je      .e820
        jmp     far [cs:old15]
.kb88:  pushf
        call    far [cs:old15]
        jc      .ret
        push    edx
        mov     edx, [cs:hide_start]
        sub     edx, 0x100000
        shr     edx, 10
        cmp     edx, 0xffff
        jbe     .cap88
        mov     dx, 0xffff
.cap88: cmp     ax, dx
        jbe     .ok88
        mov     ax, dx
.ok88:  pop     edx
        clc
        jmp     .ret
.e801:  pushf
        call    far [cs:old15]
        jc      .ret
        push    esi
        mov     esi, [cs:hide_start]
        cmp     esi, 0x1000000
        jae     .above
        sub     esi, 0x100000           ; KiB from 1 MB up to the volume
        shr     esi, 10
        cmp     ax, si
        jbe     .ax
        mov     ax, si
.ax:    cmp     cx, si
        jbe     .cx
        mov     cx, si
.cx:    xor     bx, bx                  ; nothing above 16 MB is reachable past the volume
        xor     dx, dx
        jmp     .e801ok
.above: sub     esi, 0x1000000          ; 64 KiB blocks from 16 MB up to the volume
        shr     esi, 16
        cmp     bx, si
        jbe     .bx
        mov     bx, si
.bx:    cmp     dx, si
        jbe     .e801ok
        mov     dx, si
.e801ok:
        pop     esi
        clc
        jmp     .ret
.e820:  pushf
        call    far [cs:old15]
        jc      .ret
        cmp     eax, 0x534d4150
        jne     .ret
        push    eax
        push    edx
        cmp     dword [es:di + 16], 1
        jne     .e820ok
        cmp     dword [es:di + 4], 0
        jne     .e820ok
        mov     eax, [es:di]
        mov     edx, [cs:hide_start]
        cmp     eax, edx
        jae     .inside
        cmp     dword [es:di + 12], 0   ; a block below the volume ends where it starts
        jne     .cut
        add     eax, [es:di + 8]
        jc      .cut
        cmp     eax, edx
        jbe     .e820ok
.cut:   sub     edx, [es:di]
        mov     [es:di + 8], edx
        mov     dword [es:di + 12], 0
        jmp     .e820ok
.inside:
        cmp     eax, [cs:hide_end]      ; a block inside it is reserved
        jae     .e820ok
        mov     dword [es:di + 16], 2
.e820ok:
        pop     edx
        pop     eax
        clc
; .ret: back to the caller with the carry of the call and the caller's
; other flags.
.ret:   push    bp
        mov     bp, sp
        jc      .carry
        and     byte [bp + 6], 0xfe
        pop     bp
        iret
.carry: or      byte [bp + 6], 1
        pop     bp
        iret

; transfer: the read, write or verify of INT 13h with the caller's AL, CX,
; DH and ES:BX; the status in [result].
transfer:
        mov     byte [result], 0x01
        movzx   esi, byte [count]
        test    esi, esi
        jz      .ret
        mov     byte [result], 0x04     ; sector not found
        movzx   eax, cl
        and     al, 0x3f                ; sector, from 1
        jz      .ret
        cmp     ax, [spt]
        ja      .ret
        movzx   edi, dh                 ; head
        cmp     di, [heads]
        jae     .ret
        movzx   edx, cl
        shl     dx, 2
        and     dx, 0x300
        mov     dl, ch                  ; cylinder
        cmp     dx, [cyls]
        jae     .ret
        push    eax
        mov     eax, edx
        movzx   edx, word [heads]
        mul     edx
        add     eax, edi
        movzx   edx, word [spt]
        mul     edx
        pop     edx
        lea     eax, [eax + edx - 1]    ; the sector's number on the volume
        lea     edx, [eax + esi]
        cmp     edx, [total]
        ja      .ret
        mov     byte [result], 0
        cmp     byte [operation], 0x04
        je      .ret
        shl     eax, 9
        add     eax, [vol_phys]         ; the volume's side
        movzx   edx, bx
        mov     bx, es
        movzx   ebx, bx
        shl     ebx, 4
        add     edx, ebx                ; the caller's side
.chunk: mov     ecx, esi
        cmp     ecx, 64                 ; 32 KiB a move
        jbe     .move
        mov     ecx, 64
.move:  sub     esi, ecx
        shl     ecx, 9
        push    esi
        mov     esi, eax
        mov     edi, edx
        cmp     byte [operation], 0x03
        jne     .dir
        xchg    esi, edi
.dir:   call    copy_phys
        pop     esi
        jc      .fault
        add     eax, ecx
        add     edx, ecx
        test    esi, esi
        jnz     .chunk
.ret:   ret
.fault: mov     byte [result], 0x20     ; controller failure
        ret

%include "common.inc"

; A 1.44 MB drive's parameter table, with this volume's sectors per track.
dpt:    db 0xdf, 0x02, 0x25, 0x02, 18, 0x1b, 0xff, 0x6c, 0xf6, 0x0f, 0x08
old13:          dd 0
old15:          dd 0
hide_start:     dd 0
hide_end:       dd 0
e820_entry:     times 20 db 0
image_phys:     dd 0
loaded:         dd 0
vol_phys:       dd 0
vol_end:        dd 0
total:          dd 0
spt:            dw 0
heads:          dw 0
cyls:           dw 0
drive_type:     db 0
wp:             db 0
keep:           db 0
status:         db 0
operation:      db 0
count:          db 0
result:         db 0
pxe_params:     times 16 db 0

        times SECTOR_BUF - ($ - $$) db 0
        times 4096 - ($ - $$) db 0
