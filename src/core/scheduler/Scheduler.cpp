#include "Scheduler.h"

namespace belvox {

Scheduler::~Scheduler() = default;

} // namespace belvox
