#pragma once
// A release manifest signed with the project's built-in release key, as
// releases are signed (gpg --armor --detach-sign --digest-algo SHA256).
// Shared by the verifier's tests and its benchmark.
#include <QByteArray>

namespace ReleaseFixture {

inline const QByteArray kReleaseManifest =
    "3f0a7c1d2e4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1  O.ru-1.4.0.dmg\n";
inline const char *const kReleaseSignature = R"(-----BEGIN PGP SIGNATURE-----

iQGzBAABCAAdFiEEDF5yEj9G4QS+cnohxN6Mh5pztuUFAmsf/OwACgkQxN6Mh5pz
tuX6XAv+IRhyh31NSPikesYTkcNBDOKuEBsTu6HAqw0px5TY9XcZCZnY3aFSTc67
inrCY42ueMWWw4osUoZhRgm6FWNC/vpH4kjyS0C3dDMi/8BmxQxYuYEnb6Ne8ZNS
CE+ILf/J27H95QqYuh79pjRHKdfze8lG9B/vI0P7BceMvM3SrMNH1ozk5iW2DXTF
lYF4/ni5uRrvpAykA2A6qUigVLqgQs7Ju0ZoLPn/OQhdPSS47Uvm41YrV2rxSaEg
HtSZ0jCCsXUDQZtmSHgTLMHrAHeZILJqueK5zrhLbz+EGVvzdDlr7jBeZFUF9pC5
MH/8fxqAXVoPP4t3pYG9AHfRPXN6yzWkipoE6Kcg9EUsKvmVFzBQfoiQRWAtFar/
zKGbS9zQvPCFmoPFCpBLozMfSluv4mgfspKuztuDNMRWA/z82D5PF4TKmdp/GcVO
QcDXuSYvT6XQa13l1UlOLj8frb8dJfXFf2OkF4a71+vn6hs/ssESF2i+ZTEjej0n
PZE0Ex6A
=uQ+9
-----END PGP SIGNATURE-----
)";

} // namespace ReleaseFixture
