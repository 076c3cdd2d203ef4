// Which of the calls this program takes over from the libraries under liblinphone have been
// seen at work (interpose.cpp).
#pragma once

namespace interpose {

struct Active {
  bool poll = false;    // the core loop wakes on the SIP stack's sockets
  bool recv = false;    // SIP datagrams are judged before the stack reads them
  bool screen = false;  // received SIP messages are screened before liblinphone has them
};

Active active();

}  // namespace interpose
