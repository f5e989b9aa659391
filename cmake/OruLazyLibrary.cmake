# Libraries only an errand's tool ever calls (the calendar and contacts of
# Evolution Data Server, PulseAudio) are not loaded when the program starts:
# they bring dozens of further libraries whose loading and relocation would
# be part of every launch. Instead a small static library stands in for the
# functions the program calls (one list of names a line, `SYMBOLS`): each
# first call loads `LIBRARIES` (dlopen), finds the real function and jumps to
# it, and later calls jump there at once. Linking the stand-in gives the
# headers of `PKG` (without linking it).
#
#   oru_lazy_library(NAME LazyEds SYMBOLS <file> LIBRARIES libecal-2.0.so.2 ...
#                    PKG PkgConfig::LIBECAL ...)
#
# Where the stand-in cannot be made (not x86-64), for a C++ library (marked
# CXX) in the sanitized build (its checks of C++ types reach the library's
# type information, which no stand-in carries), or with ORU_EAGER_LIBRARIES
# set (to compare), NAME simply links PKG.
#
# INTO <area> compiles the stand-ins into that area rather than a library of
# their own: for the Platform area, which holds the loader the stand-ins call
# and so cannot stand on a library that stands on it.
#
# The library files are kept in the global property ORU_LAZY_LIBRARY_FILES:
# the Debian package depends on what holds them (cmake/OruInstall.cmake),
# which its shared-library scan cannot see once they are not linked.
function(oru_lazy_library)
  cmake_parse_arguments(L "CXX" "NAME;SYMBOLS;INTO" "LIBRARIES;PKG" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ORU_LAZY_LIBRARY_FILES ${L_LIBRARIES})
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" OR ORU_EAGER_LIBRARIES OR (ORU_SANITIZE AND L_CXX))
    add_library(${L_NAME} INTERFACE)
    target_link_libraries(${L_NAME} INTERFACE ${L_PKG})
    if(L_INTO)
      target_link_libraries(${L_INTO} PUBLIC ${L_NAME})
    endif()
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${L_SYMBOLS})
  file(STRINGS ${L_SYMBOLS} _symbols REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
  set(_g ${L_NAME})
  set(_libs "")
  foreach(_l IN LISTS L_LIBRARIES)
    string(APPEND _libs "    \"${_l}\",\n")
  endforeach()
  set(_slots "")
  set(_names "")
  set(_code "")
  foreach(_s IN LISTS _symbols)
    string(APPEND _slots "oru_lazy_slot_${_g}_${_s}:\\n    .quad oru_lazy_entry_${_g}_${_s}\\n")
    string(APPEND _names "oru_lazy_name_${_g}_${_s}:\\n    .asciz \\\"${_s}\\\"\\n")
    string(APPEND _code
      "    .globl ${_s}\\n    .type ${_s}, @function\\n    .p2align 4\\n${_s}:\\n"
      "    jmp *oru_lazy_slot_${_g}_${_s}(%rip)\\n    .size ${_s}, .-${_s}\\n"
      "oru_lazy_entry_${_g}_${_s}:\\n    lea oru_lazy_slot_${_g}_${_s}(%rip), %r10\\n"
      "    lea oru_lazy_name_${_g}_${_s}(%rip), %r11\\n    jmp oru_lazy_common_${_g}\\n")
  endforeach()
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${L_NAME}.cpp)
  file(CONFIGURE OUTPUT ${_out} @ONLY CONTENT [=[
// Made by cmake/OruLazyLibrary.cmake from @L_SYMBOLS@: do not edit.
// Stand-ins for the functions of @L_LIBRARIES@ the program calls; the first
// call of each loads the libraries and binds it (LazyLibrary::bind).
#include "oru/Platform/LazyLibrary.h"

namespace {
const char *const kLibraries[] = {
@_libs@    nullptr,
};
} // namespace

extern "C" __attribute__((visibility("hidden"), used)) void *oru_lazy_bind_@_g@(void **slot, const char *name)
{
    return LazyLibrary::bind(slot, name, kLibraries);
}

// Each name jumps through its slot; a slot first holds the name's entry,
// which hands the slot and the name to the binder with every argument
// register kept, then jumps to what the binder found.
__asm__(
    "    .data\n    .p2align 3\n"
    "@_slots@"
    "    .section .rodata\n"
    "@_names@"
    "    .text\n"
    "@_code@"
    "    .p2align 4\n"
    "oru_lazy_common_@_g@:\n"
    "    push %rbp\n    mov %rsp, %rbp\n"
    "    push %rdi\n    push %rsi\n    push %rdx\n    push %rcx\n    push %r8\n    push %r9\n    push %rax\n"
    "    sub $136, %rsp\n"
    "    movdqu %xmm0, 0(%rsp)\n    movdqu %xmm1, 16(%rsp)\n    movdqu %xmm2, 32(%rsp)\n    movdqu %xmm3, 48(%rsp)\n"
    "    movdqu %xmm4, 64(%rsp)\n    movdqu %xmm5, 80(%rsp)\n    movdqu %xmm6, 96(%rsp)\n    movdqu %xmm7, 112(%rsp)\n"
    "    mov %r10, %rdi\n    mov %r11, %rsi\n"
    "    call oru_lazy_bind_@_g@\n"
    "    mov %rax, %r11\n"
    "    movdqu 0(%rsp), %xmm0\n    movdqu 16(%rsp), %xmm1\n    movdqu 32(%rsp), %xmm2\n    movdqu 48(%rsp), %xmm3\n"
    "    movdqu 64(%rsp), %xmm4\n    movdqu 80(%rsp), %xmm5\n    movdqu 96(%rsp), %xmm6\n    movdqu 112(%rsp), %xmm7\n"
    "    add $136, %rsp\n"
    "    pop %rax\n    pop %r9\n    pop %r8\n    pop %rcx\n    pop %rdx\n    pop %rsi\n    pop %rdi\n"
    "    pop %rbp\n"
    "    jmp *%r11\n");
]=])
  set_source_files_properties(${_out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
  if(L_INTO)
    add_library(${L_NAME} INTERFACE)
    target_sources(${L_INTO} PRIVATE ${_out})
    target_link_libraries(${L_NAME} INTERFACE ${CMAKE_DL_LIBS})
    target_link_libraries(${L_INTO} PUBLIC ${L_NAME})
  else()
    add_library(${L_NAME} STATIC ${_out})
    target_link_libraries(${L_NAME} PUBLIC OruPlatform ${CMAKE_DL_LIBS})
  endif()
  foreach(_p IN LISTS L_PKG)
    if(NOT TARGET ${_p})
      continue() # a plain library file: its headers come with the area
    endif()
    target_include_directories(${L_NAME} SYSTEM INTERFACE $<TARGET_PROPERTY:${_p},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(${L_NAME} INTERFACE $<TARGET_PROPERTY:${_p},INTERFACE_COMPILE_OPTIONS>)
  endforeach()
endfunction()
