#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "RecordLine.h"

void recordLine(const char* fileVariable, const char* line) {
  const char* path = getenv(fileVariable);
  if (!path) return;
  /* Opened for appending only, every write goes to the end of the file as one piece: lines of
   * other writers, in this process or another, land before or after it, never inside. */
  const HANDLE file =
      CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, (DWORD)strlen(line), &written, NULL);
  CloseHandle(file);
}
