; The skin library: a 32-bit DLL. Its entry routine marks the library attached;
; SkinH_AttachRes checks a ".SHE" skin and hands all ten of its arguments to the
; host routine SkinHost_ApplySkin, which applies the skin to the application.
bits 32

%define SHE_MAGIC 0x4548532E ; ".SHE" read as a little-endian dword
%define SHE_VERSION 1
%define SHE_HEADER_SIZE 32
%define DLL_PROCESS_DETACH 0
%define DLL_PROCESS_ATTACH 1

extern __imp__SkinHost_ApplySkin

section .data
attached:
    dd 0

section .text

; BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved), stdcall.
global _DllMain
_DllMain:
    mov eax, [esp + 8]
    cmp eax, DLL_PROCESS_ATTACH
    jne .not_attach
    mov dword [attached], 1
    jmp .done
.not_attach:
    cmp eax, DLL_PROCESS_DETACH
    jne .done
    mov dword [attached], 0
.done:
    mov eax, 1
    ret 12

; DWORD SkinH_AttachRes(const void* skin, DWORD length, DWORD reserved x 8), stdcall.
; Answers 0 for a library that was never attached or a skin whose header does
; not fit its length; otherwise whatever the host answers.
global _SkinH_AttachRes
_SkinH_AttachRes:
    push esi
    push edi
    ; [esp + 8] return address, [esp + 12] skin, [esp + 16] length, up to [esp + 48]
    xor eax, eax
    cmp dword [attached], 1
    jne .done
    mov esi, [esp + 12]
    mov ecx, [esp + 16]
    test esi, esi
    jz .done
    cmp ecx, SHE_HEADER_SIZE
    jb .done
    cmp dword [esi], SHE_MAGIC
    jne .done
    cmp word [esi + 4], SHE_VERSION
    jne .done
    movzx edx, word [esi + 6]         ; header size
    cmp edx, SHE_HEADER_SIZE
    jb .done
    cmp edx, ecx
    ja .done
    cmp [esi + 8], ecx                ; declared total length
    jne .done
    mov edx, [esi + 12]               ; style sheet offset
    cmp edx, ecx
    ja .done
    mov edi, ecx
    sub edi, edx                      ; bytes left after the offset
    cmp [esi + 16], edi               ; style sheet length
    ja .done
    ; Each push moves the next lower argument to [esp + 48]: arguments 10 to 1.
%rep 10
    push dword [esp + 48]
%endrep
    call [__imp__SkinHost_ApplySkin]
.done:
    pop edi
    pop esi
    ret 40
