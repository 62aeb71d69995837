# Writes the lazy trampolines of one shared library (x86-64, GNU assembler), for every function
# it exports under its default version:
#   cmake -DLIB=<path of the .so> -DSONAME=<its soname> -DID=<C identifier> -DNM=<nm>
#         -DOUT=<file.S> [-DIF_LOADED=<name>;...] -P gen_lazy_stubs.cmake
#
# Each function gets a hidden symbol of its own name (never exported, so it cannot stand in for
# the real one inside other libraries) that jumps through a slot. The slot starts empty, and
# then the trampoline goes to the function's binder, which pushes the function's index and
# enters the library's resolver; the resolver saves every register that can carry an argument
# (variadic calls too: %al counts the vector registers), calls wf_lazy_bind
# (src/util/lazy_library.cc), which loads the library and points the slot at the function,
# restores them and jumps there with the caller's stack as it was. Later calls cost a load, a
# test and one indirect jump. Empty slots are zero-filled memory: a program starts without
# relocating one slot per function of every library (some fourteen thousand) or writing their
# pages.
#
# A function named in IF_LOADED (a clean-up run at exit) does not load its library: before the
# library is loaded, a call to it returns 0 and does nothing. Its binder marks the index with
# bit 30 (kIfLoaded in src/util/lazy_library.cc).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} -D --defined-only ${LIB}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not list ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  # Functions (T) and indirect functions (i); "name@VER" is an older version and is left out.
  if(line MATCHES "^[0-9a-fA-F]+ [Ti] ([A-Za-z_][A-Za-z0-9_.$]*)(@@[^ ]+)?$")
    list(APPEND names "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "${LIB} exports no function")
endif()

set(text "")
string(APPEND text "# Generated from ${SONAME} by cmake/gen_lazy_stubs.cmake: ${count} trampolines.\n")
string(APPEND text "\t.section .note.GNU-stack,\"\",@progbits\n\t.text\n\t.p2align 4\n")
# Entered from a binder: [rsp] is the index, [rsp+8] the caller's return address. rsp is 16-byte
# aligned here (the call pushed 8, the binder 8), and stays so across the 8 pushes and 128 bytes.
# The call frame information lets a debugger or profiler walk from inside the binding to the
# caller.
string(APPEND text "wf_lazy_resolve_${ID}:\n\t.cfi_startproc\n\t.cfi_def_cfa_offset 16\n")
foreach(register rdi rsi rdx rcx r8 r9 rax r10)
  string(APPEND text "\tpushq %${register}\n\t.cfi_adjust_cfa_offset 8\n")
endforeach()
string(APPEND text "\tsubq $128, %rsp\n\t.cfi_adjust_cfa_offset 128\n")
foreach(i RANGE 0 7)
  math(EXPR at "${i} * 16")
  string(APPEND text "\tmovdqu %xmm${i}, ${at}(%rsp)\n")
endforeach()
string(APPEND text "\tleaq wf_lazy_library_${ID}(%rip), %rdi\n"
  "\tmovq 192(%rsp), %rsi\n"
  "\tcall wf_lazy_bind@PLT\n"
  "\tmovq %rax, %r11\n")
foreach(i RANGE 0 7)
  math(EXPR at "${i} * 16")
  string(APPEND text "\tmovdqu ${at}(%rsp), %xmm${i}\n")
endforeach()
string(APPEND text "\taddq $128, %rsp\n\t.cfi_adjust_cfa_offset -128\n")
foreach(register r10 rax r9 r8 rcx rdx rsi rdi)
  string(APPEND text "\tpopq %${register}\n\t.cfi_adjust_cfa_offset -8\n")
endforeach()
string(APPEND text "\taddq $8, %rsp\n\t.cfi_adjust_cfa_offset -8\n\tjmp *%r11\n\t.cfi_endproc\n")

set(strings "")
set(offsets "")
set(i 0)
foreach(name IN LISTS names)
  math(EXPR at "${i} * 8")
  set(pushed ${i})
  if(name IN_LIST IF_LOADED)
    math(EXPR pushed "${i} + 1073741824")
  endif()
  string(APPEND text "\t.globl ${name}\n\t.hidden ${name}\n\t.type ${name}, @function\n"
    "${name}:\n\t.cfi_startproc\n\tmovq wf_lazy_slots_${ID}+${at}(%rip), %r11\n"
    "\ttestq %r11, %r11\n\tjz .Lbind_${i}\n\tjmp *%r11\n"
    ".Lbind_${i}:\n\tpushq $${pushed}\n\t.cfi_adjust_cfa_offset 8\n\tjmp wf_lazy_resolve_${ID}\n"
    "\t.cfi_endproc\n\t.size ${name}, .-${name}\n")
  string(APPEND strings ".Lname_${i}:\n\t.asciz \"${name}\"\n")
  string(APPEND offsets "\t.long .Lname_${i} - wf_lazy_names_${ID}\n")
  math(EXPR i "${i} + 1")
endforeach()

math(EXPR slot_bytes "${count} * 8")
string(APPEND text "\t.section .rodata\n.Lsoname_${ID}:\n\t.asciz \"${SONAME}\"\n"
  "wf_lazy_names_${ID}:\n${strings}"
  "\t.p2align 2\nwf_lazy_offsets_${ID}:\n${offsets}"
  "\t.bss\n\t.p2align 3\nwf_lazy_slots_${ID}:\n\t.zero ${slot_bytes}\n"
  "\t.data\n\t.p2align 3\n"
  # struct wf_lazy_library: soname, names, offsets, slots, count, handle.
  "wf_lazy_library_${ID}:\n"
  "\t.quad .Lsoname_${ID}\n\t.quad wf_lazy_names_${ID}\n\t.quad wf_lazy_offsets_${ID}\n"
  "\t.quad wf_lazy_slots_${ID}\n\t.quad ${count}\n\t.quad 0\n")

# Rewritten only when it changes, so a rebuild does not reassemble what is the same.
set(previous "")
if(EXISTS ${OUT})
  file(READ ${OUT} previous)
endif()
if(NOT previous STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
