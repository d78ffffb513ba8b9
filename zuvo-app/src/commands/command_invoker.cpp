/*
 * Gives the interface's virtual destructor its one definition, outside the header.
 */
#include "commands/command_invoker.hpp"

namespace zuvo::app {

CommandInvoker::~CommandInvoker() = default;

} // namespace zuvo::app
