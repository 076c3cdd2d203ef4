// The application handle: what every command body and core thread reaches.
#pragma once

class AppState;
class Shell;

struct App {
  AppState& state;
  Shell& shell;
};
