// Sending bytes with one control message (SCM_RIGHTS, SCM_CREDENTIALS...) on a Unix socket,
// for tests and the test impostors. Plain system calls only: the impostor library runs
// inside another program.
#pragma once

#include <sys/socket.h>

#include <cstring>
#include <vector>

namespace mirune::test {

// One sendmsg() of `taille` bytes with a SOL_SOCKET control message of `type` holding the
// `longueur` bytes of `donnees`; what sendmsg() gives.
inline ssize_t envoyerAvecControle(int fd, const void* octets, std::size_t taille, int type,
                                   const void* donnees, std::size_t longueur) {
  std::vector<cmsghdr> controle((CMSG_SPACE(longueur) + sizeof(cmsghdr) - 1) / sizeof(cmsghdr));
  iovec morceau{const_cast<void*>(octets), taille};
  msghdr message{};
  message.msg_iov = &morceau;
  message.msg_iovlen = 1;
  message.msg_control = controle.data();
  message.msg_controllen = CMSG_SPACE(longueur);
  cmsghdr* entete = CMSG_FIRSTHDR(&message);
  entete->cmsg_level = SOL_SOCKET;
  entete->cmsg_type = type;
  entete->cmsg_len = CMSG_LEN(longueur);
  std::memcpy(CMSG_DATA(entete), donnees, longueur);
  return ::sendmsg(fd, &message, MSG_NOSIGNAL);
}

}  // namespace mirune::test
