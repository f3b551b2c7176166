/* The test stand-in for the remote-assistance module, built as "mrvZra.dll" in several
 * variants: MRV_ZRA_WITHOUT_SET_SERVER and MRV_ZRA_WITHOUT_ABORT leave out one entry point
 * each. Every call is appended as one line to the file named by MRV_ZRA_RECORD, which survives
 * the module's unload:
 *   load | unload                                   constructor, destructor
 *   init <a> <b> <log path>                         ZRADllInitW
 *   server <url>                                    ZRADllSetZRCServerW
 *   register 0x<launcher address in hex>            RegisterExternalSrv
 *   start <account>|<password>|<flags>              ZRADllStartZRCServerW
 *   violation <entry point>                         a call outside load..unload, or one still
 *                                                   running when the module is unloaded
 * Behaviour switches, read at each call: MRV_ZRA_INIT_RESULT and MRV_ZRA_SET_SERVER_RESULT
 * (the results, default 0); MRV_ZRA_CALL_NOTIFIER (ZRADllStartZRCServerW calls the notifier on
 * its own thread and on a second one); MRV_ZRA_LAUNCH (ZRADllStartZRCServerW calls the
 * registered launcher on a second thread with that text and records "launch <result>").
 * Plain C: nothing that would keep the loader from unloading the module. */
#include <inttypes.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ModuleAbi.h"
#include "RecordLine.h"

typedef uint16_t Unit;
typedef int32_t (*Launcher)(const Unit* arguments);

static atomic_int alive;
static atomic_int callsInProgress;
static _Atomic(Launcher) registeredLauncher;

static void record(const char* line) {
  recordLine("MRV_ZRA_RECORD", line);
}

/* ASCII as it is; everything else as \uXXXX. */
static void appendText(char* out, size_t size, const Unit* text) {
  size_t used = strlen(out);
  if (!text) {
    snprintf(out + used, size - used, "(null)");
    return;
  }
  for (; *text && used + 7 < size; ++text) {
    if (*text >= 0x20 && *text < 0x7f) {
      out[used++] = (char)*text;
      out[used] = '\0';
    } else {
      used += (size_t)snprintf(out + used, size - used, "\\u%04x", *text);
    }
  }
}

static int32_t resultSwitch(const char* name) {
  const char* value = getenv(name);
  return value ? (int32_t)atoi(value) : 0;
}

static void enter(const char* entry) {
  atomic_fetch_add(&callsInProgress, 1);
  if (!atomic_load(&alive)) {
    char line[128];
    snprintf(line, sizeof line, "violation %s\n", entry);
    record(line);
  }
}

/* Records the call's line (null: nothing), then answers the result switch `resultVariable`
 * (null: 0). */
static int32_t leave(const char* line, const char* resultVariable) {
  if (line) record(line);
  const int32_t result = resultVariable ? resultSwitch(resultVariable) : 0;
  atomic_fetch_sub(&callsInProgress, 1);
  return result;
}

__attribute__((constructor)) static void moduleLoaded(void) {
  atomic_store(&alive, 1);
  record("load\n");
}

__attribute__((destructor)) static void moduleUnloaded(void) {
  if (atomic_load(&callsInProgress) != 0) record("violation unload-during-call\n");
  atomic_store(&alive, 0);
  record("unload\n");
}

MRV_MODULE_EXPORT int32_t ZRADllInitW(int32_t first, int32_t second, const Unit* logPath) {
  enter("ZRADllInitW");
  char line[1024];
  snprintf(line, sizeof line, "init %d %d ", first, second);
  appendText(line, sizeof line - 1, logPath);
  strcat(line, "\n");
  return leave(line, "MRV_ZRA_INIT_RESULT");
}

MRV_MODULE_EXPORT int32_t ZRADllShutdown(void) {
  enter("ZRADllShutdown");
  return leave("shutdown\n", NULL);
}

#ifndef MRV_ZRA_WITHOUT_ABORT
MRV_MODULE_EXPORT int32_t ZRADllAbortCurrentSession(void) {
  enter("ZRADllAbortCurrentSession");
  return leave("abort\n", NULL);
}
#endif

#ifndef MRV_ZRA_WITHOUT_SET_SERVER
MRV_MODULE_EXPORT int32_t ZRADllSetZRCServerW(const Unit* url) {
  enter("ZRADllSetZRCServerW");
  char line[9000] = "server ";
  appendText(line, sizeof line - 1, url);
  strcat(line, "\n");
  return leave(line, "MRV_ZRA_SET_SERVER_RESULT");
}
#endif

MRV_MODULE_EXPORT int32_t RegisterExternalSrv(Launcher launcher) {
  enter("RegisterExternalSrv");
  char line[64];
  snprintf(line, sizeof line, "register 0x%" PRIxPTR "\n", (uintptr_t)launcher);
  atomic_store(&registeredLauncher, launcher);
  return leave(line, NULL);
}

/* The notifier's table of operations as the library lays it out: slot n is operation n. */
typedef bool(MRV_NOTIFIER_CALL* GetTextPairSlot)(void*, Unit*, uint32_t, Unit*, uint32_t);
typedef bool(MRV_NOTIFIER_CALL* GetNumberSlot)(void*, int32_t*, int32_t);
typedef int32_t(MRV_NOTIFIER_CALL* GetValueSlot)(void*, int32_t, int32_t);
typedef bool(MRV_NOTIFIER_CALL* GetTextSlot)(void*, Unit*, uint32_t);
typedef void(MRV_NOTIFIER_CALL* NoArgumentSlot)(void*);

static void* slot(void* notifier, int index) {
  return (*(void***)notifier)[index];
}

/* Asks the notifier what the library answers and records it:
 * "answers <GetTextPair> <first> <second> <GetNumber> <value> <GetValue> <GetText> <text>". */
static void recordAnswers(void* notifier) {
  Unit first[4] = {'x', 'x', 0, 0};
  Unit second[4] = {'y', 'y', 0, 0};
  Unit text[4] = {'z', 'z', 0, 0};
  int32_t number = 7;
  const bool pair = ((GetTextPairSlot)slot(notifier, 0))(notifier, first, 4, second, 4);
  const bool gotNumber = ((GetNumberSlot)slot(notifier, 1))(notifier, &number, 0);
  const int32_t value = ((GetValueSlot)slot(notifier, 5))(notifier, 0, 0);
  const bool gotText = ((GetTextSlot)slot(notifier, 6))(notifier, text, 4);
  char line[128];
  snprintf(line, sizeof line, "answers %d %d %d %d %d %d %d %d\n", pair, first[0], second[0],
           gotNumber, number, value, gotText, text[0]);
  record(line);
}

static void tellVncServer(void* notifier) {
  ((NoArgumentSlot)slot(notifier, 8))(notifier);
  ((NoArgumentSlot)slot(notifier, 9))(notifier);
}

static void* tellVncServerThread(void* notifier) {
  tellVncServer(notifier);
  return NULL;
}

static void* launchThread(void* arguments) {
  const Launcher launcher = atomic_load(&registeredLauncher);
  char line[64];
  if (launcher) {
    snprintf(line, sizeof line, "launch %d\n", launcher((const Unit*)arguments));
  } else {
    snprintf(line, sizeof line, "launch unregistered\n");
  }
  record(line);
  return NULL;
}

static void runOnSecondThread(void* (*procedure)(void*), void* argument) {
  pthread_t thread;
  if (pthread_create(&thread, NULL, procedure, argument) != 0) {
    record("thread failed\n");
    return;
  }
  pthread_join(thread, NULL);
}

static void launchService(const char* text) {
  Unit arguments[1024];
  size_t n = 0;
  for (; text[n] && n + 1 < sizeof arguments / sizeof arguments[0]; ++n) {
    arguments[n] = (unsigned char)text[n];
  }
  arguments[n] = 0;
  runOnSecondThread(launchThread, arguments);
}

MRV_MODULE_EXPORT int32_t ZRADllStartZRCServerW(void* notifier, const Unit* account,
                                                const Unit* password, int32_t flags) {
  enter("ZRADllStartZRCServerW");
  char line[1024] = "start ";
  appendText(line, sizeof line - 16, account);
  strcat(line, "|");
  appendText(line, sizeof line - 16, password);
  snprintf(line + strlen(line), 16, "|%d\n", flags);
  record(line);
  if (getenv("MRV_ZRA_CALL_NOTIFIER")) {
    recordAnswers(notifier);
    tellVncServer(notifier);
    runOnSecondThread(tellVncServerThread, notifier);
  }
  const char* launch = getenv("MRV_ZRA_LAUNCH");
  if (launch) launchService(launch);
  return leave(NULL, NULL);
}
