#pragma once

// The process's way in: reads the command line, answers --help and --version, hands a second
// launch over to the host already running (show its panel, or follow pairing with --pair), and
// otherwise runs the application. Nothing listens before this has decided.
//
//   int main(int argc, char** argv) { return host::launch(argc, argv); }

namespace host {

int launch(int argc, char** argv);

} // namespace host
