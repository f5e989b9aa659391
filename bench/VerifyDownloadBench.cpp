// Checking a downloaded release: the package's SHA-256 read memory-mapped in
// one pass against reading it in chunks (256 MiB, a large package), and the
// signature check against the key built into the program (a manifest signed
// with it). Reports throughput; the check runs on a worker, so this is the
// time the window's spinner turns. Target: the mapped read at least as fast
// as the chunked one.
#include "OruMac/App/Verify/OruVerify.h"
#include "OruMac/App/Verify/VerifyDownloadCheck.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

constexpr qint64 kPackageBytes = 256LL * 1024 * 1024;

// A release manifest signed with the project's release key.
const QByteArray kManifest = "3f0a7c1d2e4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1  O.ru-1.4.0.dmg\n";
const char *const kSignature = R"(-----BEGIN PGP SIGNATURE-----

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

class Package
{
public:
    Package()
    {
        QFile file(m_dir.filePath(QStringLiteral("O.ru.dmg")));
        if (!file.open(QIODevice::WriteOnly))
            return;
        QByteArray block(1024 * 1024, '\0');
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 131) & 0xFF);
        for (qint64 written = 0; written < kPackageBytes; written += block.size())
            file.write(block);
        m_path = file.fileName();
    }
    const QString &path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

const Package &package()
{
    static const Package p;
    return p;
}

void BM_HashPackage(benchmark::State &state)
{
    const auto read = state.range(0) == 0 ? HashRead::mapped : HashRead::chunked;
    for (auto _ : state) {
        const auto digest = sha256OfFile(package().path(), read);
        if (!digest)
            state.SkipWithError("the package could not be read");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * kPackageBytes);
    state.SetLabel(read == HashRead::mapped ? "mapped" : "chunked");
}
BENCHMARK(BM_HashPackage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_VerifyReleaseSignature(benchmark::State &state)
{
    const QString signature = QString::fromLatin1(kSignature);
    for (auto _ : state) {
        const OruVerify::Result result = OruVerify::verify(kManifest, signature);
        if (!result.ok)
            state.SkipWithError("the release signature did not verify");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_VerifyReleaseSignature)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
