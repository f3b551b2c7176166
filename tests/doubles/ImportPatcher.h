// The PE form of replacing a DLL's function by a test double: the import address tables of the
// process's modules are rewritten so that their calls of one function of one DLL (imported by
// name) reach the double. What ELF interposition does at link time is done here at run time.
//
// Contract:
//  - redirect() patches every module loaded at the time; a module loaded later keeps its own
//    binding until refresh() runs (EngineDouble and RuntimeDouble call it from reset()).
//  - The "next" function a double forwards to is the DLL's own export (the RTLD_NEXT of the
//    ELF form); the DLL is loaded for it if no module had loaded it yet.
//  - Every patched slot is put back at process exit, if its module is still loaded and the slot
//    still holds the double.
// Thread-safe: one lock guards the list of redirections and the patching.
#pragma once

namespace mrv::test {

class ImportPatcher {
 public:
  // Calls of `function` imported from `dll` (file name, any case) go to `replacement` in every
  // loaded module. Returns the DLL's own `function`, or null when the DLL or its export is
  // missing (then nothing is patched).
  static void* redirect(const char* dll, const char* function, void* replacement);
  // Applies every redirection made so far to modules loaded since.
  static void refresh();
  // Puts every patched slot back; also run at exit.
  static void undoAll();
};

}  // namespace mrv::test
