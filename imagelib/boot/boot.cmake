# The real-mode boot code (nasm): the code header and image loader templates,
# the three menu boot programs and the one-image loader. The templates and
# menu programs are built into the library; the one-image loader is a file of
# its own, ovgload.0, served to hosts whose boot file is an image.
find_program(NASM nasm REQUIRED)
set(boot_src ${CMAKE_CURRENT_SOURCE_DIR}/boot)
set(boot_out ${CMAKE_CURRENT_BINARY_DIR}/boot)
file(MAKE_DIRECTORY ${boot_out})

set(boot_includes)
# ovalgate_boot_program(NAME SOURCE [DEFINE]): boot/NAME.bin and the
# initializer list boot/NAME.inc.
function(ovalgate_boot_program name source)
  set(defines)
  foreach(d ${ARGN})
    list(APPEND defines -D${d})
  endforeach()
  add_custom_command(
    OUTPUT ${boot_out}/${name}.bin ${boot_out}/${name}.inc
    COMMAND ${NASM} -f bin -I${boot_src}/ ${defines} -o ${boot_out}/${name}.bin ${boot_src}/${source}
    COMMAND ${CMAKE_COMMAND} -DIN=${boot_out}/${name}.bin -DOUT=${boot_out}/${name}.inc -P ${boot_src}/embed.cmake
    DEPENDS ${boot_src}/${source} ${boot_src}/common.inc ${boot_src}/menu.inc ${boot_src}/embed.cmake
    COMMENT "Assembling the boot program ${name}"
    VERBATIM)
  set(boot_includes ${boot_includes} ${boot_out}/${name}.inc PARENT_SCOPE)
endfunction()

ovalgate_boot_program(code_header codehdr.asm)
ovalgate_boot_program(image_loader codehdr.asm NETWARE)
ovalgate_boot_program(menu_pxe netboot.asm MENU_PXE)
ovalgate_boot_program(menu_tcpip netboot.asm MENU_TCPIP)
ovalgate_boot_program(menu_netware netboot.asm MENU_NETWARE)
ovalgate_boot_program(ovgload netboot.asm)

add_custom_command(
  OUTPUT ${boot_out}/ovgload.0
  COMMAND ${CMAKE_COMMAND} -E copy ${boot_out}/ovgload.bin ${boot_out}/ovgload.0
  DEPENDS ${boot_out}/ovgload.bin
  VERBATIM)
add_custom_target(ovgload ALL DEPENDS ${boot_out}/ovgload.0)

target_sources(ovimagelib PRIVATE ${boot_includes})
target_include_directories(ovimagelib PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
