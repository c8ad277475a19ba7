#pragma once
// The generic netlink library's functions that the Wi-Fi source uses, as one
// table. Where the library comes from is the program's choice: loaded on
// first use (libnl_loaded.cpp: a machine without Wi-Fi never maps it, and
// one without it installed still runs, without Wi-Fi details), or linked in
// (libnl_linked.cpp, for a program linked statically, which cannot load it).

#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>

namespace pendra::platform::kernel {

// Every function used, named once for the table and its filling.
#define PENDRA_NL_FUNCTIONS(X)                                                                                  \
  X(nl_socket_alloc) X(nl_socket_free) X(genl_connect) X(genl_ctrl_resolve) X(nlmsg_alloc) X(nlmsg_free)      \
  X(nlmsg_hdr) X(nlmsg_data) X(genlmsg_put) X(genlmsg_attrdata) X(genlmsg_attrlen) X(nla_put_u32) X(nla_parse) \
  X(nla_parse_nested) X(nla_data) X(nla_len) X(nl_cb_alloc) X(nl_cb_put) X(nl_cb_set) X(nl_cb_err)            \
  X(nl_send_auto) X(nl_recvmsgs)

struct Libnl {
#define PENDRA_NL_MEMBER(fn) decltype(&::fn) fn = nullptr;
  PENDRA_NL_FUNCTIONS(PENDRA_NL_MEMBER)
#undef PENDRA_NL_MEMBER
};

// The table, or null where the library cannot be had. Called from any
// thread; the table lives for the process's life.
const Libnl* libnl();

}  // namespace pendra::platform::kernel
