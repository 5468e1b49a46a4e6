; The two constants the program carries, laid out for the x86-64 host program:
; the skin library's file image padded to its fixed size, and the ".SHE" skin
; built around the style sheet. Assembly fails when either would not fit.

; SKIN_LIBRARY_IMAGE_SIZE, SKIN_DATA_SIZE (skin_constants.h), SHE_VERSION and
; SHE_HEADER_SIZE (skin_format.h), made by the build from those headers.
%include "skin_sizes.inc"

section .rodata progbits alloc noexec nowrite align=16

global vardelle_skin_library_image_bytes:data SKIN_LIBRARY_IMAGE_SIZE
vardelle_skin_library_image_bytes:
    incbin "skin_library.dll"
    times SKIN_LIBRARY_IMAGE_SIZE - ($ - vardelle_skin_library_image_bytes) db 0

align 16
global vardelle_skin_data_bytes:data SKIN_DATA_SIZE
vardelle_skin_data_bytes:
    db ".SHE"
    dw SHE_VERSION
    dw SHE_HEADER_SIZE
    dd SKIN_DATA_SIZE
    dd sheet - vardelle_skin_data_bytes
    dd sheet_end - sheet
    dd name - vardelle_skin_data_bytes
    dd name_end - name
    dd 0
name:
    db "Vardelle Slate"
name_end:
sheet:
    incbin "vardelle.qss"
sheet_end:
    times SKIN_DATA_SIZE - ($ - vardelle_skin_data_bytes) db 0

section .note.GNU-stack noalloc noexec nowrite progbits
