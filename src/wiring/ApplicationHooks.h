#pragma once

// The program is built from layers that must not include the layers above
// them: the state store cannot call the screens, the database cannot call
// the shelf. Where a lower layer offers a hook for a higher one, this is
// where the two are joined, once, at start-up (and by tests that need the
// whole chain).
namespace ApplicationHooks {

void install();

} // namespace ApplicationHooks
