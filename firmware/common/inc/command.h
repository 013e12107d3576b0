/* The command interpreter shared by every menu of the shell: a line is split
 * into words, the first word is looked up in the menu's table and its function
 * runs with the words. */
#ifndef COMMAND_H
#define COMMAND_H

#include <stdint.h>

#include "v_typedefs.h"

/* Results of the interpreter and of every command function. */
#define COMMAND_SUCCESS (0)
#define COMMAND_ERROR (-1)
#define COMMAND_EXIT (-100) /* leave the current menu */

/* Words taken from one line, the command word included. */
#define COMMAND_ARGC (8)
/* Size of one word's slot: at most 255 characters and the NUL. */
#define COMMAND_MAX_ARGLENGTH (256)

/* One row of a command table. A table ends with a row whose cmd_str is null. */
typedef struct command_list {
  const char_t *cmd_str;                         /* upper case */
  int32_t (*cmdexe)(int32_t argc, char_t **argv); /* argv: COMMAND_ARGC entries */
  int32_t (*helpexe)(void);                       /* per-command help; never called */
} command_list_t;

#ifdef __cplusplus
extern "C" {
#endif

/* Runs one line through the current table. Returns the command's result,
 * COMMAND_SUCCESS for an empty line, an over-long word or an unknown command,
 * or COMMAND_ERROR when no table is installed. The line is only read. */
int32_t CommandExe(const char_t *buff);

/* Answers a line that did not fit the menu's line buffer in place of
 * CommandExe: prints "command line is too long" and an empty line and runs
 * nothing. Returns COMMAND_SUCCESS, as for an over-long word. */
int32_t CommandRefuseLine(void);

/* Makes `cmd` the table that CommandExe searches. */
void CommandSetCmdList(const command_list_t *cmd);

#ifdef __cplusplus
}
#endif

#endif /* COMMAND_H */
