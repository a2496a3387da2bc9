| The QL side of the mouse: a small QDOS driver that links itself into the scheduler loop and
| reaches the emulator through four reserved line-A opcodes. Each host call is followed by the
| long "MMou", which the emulator checks before it answers (a stray opcode elsewhere is an
| illegal instruction) and skips.
|
|   0xADCA  install: the pointer record is found from channel 0; C set when already installed
|   0xADCB  poll: the host pointer's new position goes into the pointer record
|   0xADCC  read: position, moved mark and buttons in D0-D4, the pointer record in A0
|   0xADCD  MacMouse setting in D0
|
| The code is copied into the common heap (or any RAM) and run once from its first byte. It
| must run wherever it lands: every reference to its own code and data is PC-relative, and it
| is assembled and linked with no relocations at all (the build checks this).
|
| QDOS facilities used:
|   the word vector at 0x110  BP.INIT   add SuperBASIC procedures (A1 = definition table)
|   the word vector at 0x112  CA.GTINT  fetch the procedure's parameters as integers
|   TRAP #1, D0 = 0x1E        MT.LSCHD  link a task into the scheduler loop (A0 = link block)
|   TRAP #1, D0 = 0x00        MT.INF    A0 = system variables
|   system variable 0x78      SV_CHBAS  the channel table; an unused entry starts with 0xFF

        .equ    BP_INIT, 0x110
        .equ    CA_GTINT, 0x112
        .equ    MT_INF, 0x00
        .equ    MT_LSCHD, 0x1E
        .equ    SV_CHBAS, 0x78
        .equ    ERR_BP, -15             | bad parameter

        .macro  HOSTCALL opcode
        .word   \opcode
        .ascii  "MMou"
        .endm

        .text
        .globl  mouse_driver
mouse_driver:
| Entry: define MacMouse and link the scheduler task. A second run finds its task linked
| already and leaves the list alone (linking one block twice would make the scheduler's list
| a loop).
        movem.l %d1-%d7/%a0-%a6,-(%sp)
        lea     procedures(%pc),%a1
        move.w  BP_INIT.w,%a2
        jsr     (%a2)
        lea     task_link(%pc),%a0
        tst.l   4(%a0)
        bne.s   entry_done
        lea     scheduler_task(%pc),%a1
        move.l  %a1,4(%a0)
        moveq   #MT_LSCHD,%d0
        trap    #1
entry_done:
        movem.l (%sp)+,%d1-%d7/%a0-%a6
        moveq   #0,%d0
        rts

| Scheduler task, run by QDOS on every pass of its scheduler loop. The install call waits for
| the pass after the one that first finds channel 0 open, so that the console the pointer
| record hangs from is complete.
scheduler_task:
        movem.l %d1-%d7/%a0-%a6,-(%sp)
        lea     installed(%pc),%a4
        tst.b   (%a4)
        beq.s   not_installed
        moveq   #0,%d0
        HOSTCALL 0xADCB
        bra.s   task_done
not_installed:
        tst.b   1(%a4)                  | channel 0 seen
        beq.s   look_for_channel_0
        st      (%a4)
        HOSTCALL 0xADCA
        bra.s   task_done
look_for_channel_0:
        moveq   #MT_INF,%d0
        trap    #1
        move.l  SV_CHBAS(%a0),%a1
        cmpi.b  #0xFF,(%a1)
        beq.s   task_done
        st      1(%a4)
task_done:
        movem.l (%sp)+,%d1-%d7/%a0-%a6
        rts

| MacMouse n [, v]: n is 1 to 3; a second parameter v is not negative, and when it is not 0,
| n must be 1 and the setting is -v. Anything else is a bad parameter.
macmouse:
        move.w  CA_GTINT.w,%a2
        jsr     (%a2)
        tst.l   %d0
        bne.s   macmouse_done
        cmpi.w  #1,%d3
        beq.s   one_parameter
        cmpi.w  #2,%d3
        bne.s   bad_parameter
        move.w  2(%a6,%a1.l),%d1
        bmi.s   bad_parameter
        beq.s   one_parameter
        cmpi.w  #1,0(%a6,%a1.l)
        bne.s   bad_parameter
        ext.l   %d1
        neg.l   %d1
        move.l  %d1,%d0
        bra.s   setting
one_parameter:
        move.w  0(%a6,%a1.l),%d0
        ext.l   %d0
        moveq   #1,%d1
        cmp.l   %d1,%d0
        blt.s   bad_parameter
        moveq   #3,%d1
        cmp.l   %d1,%d0
        bgt.s   bad_parameter
setting:
        HOSTCALL 0xADCD
macmouse_done:
        rts
bad_parameter:
        moveq   #ERR_BP,%d0
        rts

| SuperBASIC definition table: one procedure, no functions. The first word sizes the room
| the name table needs (one entry per eight characters of name, rounded up).
        .balign 2
procedures:
        .word   2
        .word   macmouse-.
        .byte   8
        .ascii  "MacMouse"
        .balign 2, 0
        .word   0
        .word   0                       | functions
        .word   0

| Scheduler link block: the link QDOS keeps, then the task's address (0 until linked).
        .balign 2
task_link:
        .long   0
        .long   0
installed:
        .byte   0
channel_0_seen:
        .byte   0
        .balign 2, 0
