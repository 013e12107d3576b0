/* The command interpreter: one line is split into at most COMMAND_ARGC words,
 * the command word is upper-cased and looked up in the table that the current
 * menu installed, and the row's function runs with the words. */
#include "command.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

/* One slot per word of the last line split. The command functions get
 * pointers into these; a nested menu's lines overwrite them. */
static char_t command_arg[COMMAND_ARGC][COMMAND_MAX_ARGLENGTH];

/* The table of the menu that installed one last; null until the first. */
static const command_list_t *command_current_cmd = nullptr;

/* The space class of the default locale; bytes 0x80 to 0xFF never are. */
static bool CommandIsSpace(char_t c) { return isspace(static_cast<unsigned char>(c)) != 0; }

static void CommandToUpper(char_t *str) {
  for (char_t *p = str; *p != '\0'; p++) {
    *p = static_cast<char_t>(toupper(static_cast<unsigned char>(*p)));
  }
}

/* Appends one character to the word in `slot`. The 256th character of a word
 * does not fit its slot with the NUL: the word is refused before it is
 * stored, so the slot always stays terminated. */
static bool CommandStoreChar(char_t *slot, int32_t *cnt, char_t c) {
  if (*cnt >= (COMMAND_MAX_ARGLENGTH - 1)) {
    slot[*cnt] = '\0';
    return false;
  }
  slot[*cnt] = c;
  (*cnt)++;
  return true;
}

/* Splits `cmdline` into command_arg; returns the number of words, 0 for an
 * empty line or after an over-long word. */
static int32_t CommandCmdlineSplit(const char_t *cmdline) {
  for (int32_t i = 0; i < COMMAND_ARGC; i++) {
    command_arg[i][0] = '\0';
  }

  const char_t *p = cmdline;
  if (*p == '>') {
    p++;
  }

  int32_t argc = 0;
  for (;;) {
    while ((*p != '\0') && CommandIsSpace(*p)) {
      p++;
    }

    char_t *const slot = command_arg[argc];
    int32_t cnt = 0;
    bool fits = true;

    if (*p == '"') {
      p++;
      while (fits && (*p != '\0') && (*p != '"')) {
        fits = CommandStoreChar(slot, &cnt, *p);
        p++;
      }
      if (fits && (*p == '"')) {
        p++;
      }
    }
    while (fits && (*p != '\0') && !CommandIsSpace(*p)) {
      fits = CommandStoreChar(slot, &cnt, *p);
      p++;
    }
    if (!fits) {
      (void)CommandRefuseLine();
      return 0;
    }

    slot[cnt] = '\0';
    argc++;

    if ((*p == '\0') || (*p == '\n')) {
      if (cnt == 0) {
        argc--;
      }
      return argc;
    }
    if (argc >= COMMAND_ARGC) {
      return argc;
    }
  }
}

static const command_list_t *CommandGetCmdList(void) { return command_current_cmd; }

/* Upper-cases the command word and the switch words, then dispatches. */
static int32_t CommandCmdlinePars(int32_t argc, char_t **argv) {
  CommandToUpper(argv[0]);
  for (int32_t i = 1; i < argc; i++) {
    const char_t first = argv[i][0];
    if ((first == '/') || (first == '+') || (first == '-')) {
      CommandToUpper(argv[i]);
    }
  }

  const command_list_t *row = CommandGetCmdList();
  if (row == nullptr) {
    return COMMAND_ERROR;
  }
  for (; row->cmd_str != nullptr; row++) {
    if (strcmp(row->cmd_str, command_arg[0]) == 0) {
      return row->cmdexe(argc, argv);
    }
  }

  printf("error: %s is unsupport command\n\n", command_arg[0]);
  return COMMAND_SUCCESS;
}

extern "C" {

int32_t CommandExe(const char_t *buff) {
  const int32_t argc = CommandCmdlineSplit(buff);

  char_t *argv[COMMAND_ARGC];
  for (int32_t i = 0; i < COMMAND_ARGC; i++) {
    argv[i] = command_arg[i];
  }

  if (argc == 0) {
    return COMMAND_SUCCESS;
  }
  return CommandCmdlinePars(argc, argv);
}

int32_t CommandRefuseLine(void) {
  printf("command line is too long\n\n");
  return COMMAND_SUCCESS;
}

void CommandSetCmdList(const command_list_t *cmd) { command_current_cmd = cmd; }

}  /* extern "C" */
