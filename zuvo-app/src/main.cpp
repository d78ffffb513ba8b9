// Entry point of the desktop app `zuvo-app`: the whole start-up is shell::run.
#include "shell/app.hpp"

int main(int argc, char** argv) {
    return zuvo::app::shell::run(argc, argv);
}
