#include "cleanup/platform_probe.h"

#include "core/registry_reader.h"

namespace velmor {

void GetPlatformDescription(WindowsOps& ops, Text& description) {
  OsVersionInfo version;
  FillZero(&version, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  // A failed query must not leave an arbitrary platform behind: it counts
  // as a platform we do not know.
  if (!ops.GetVersionExA(version)) version.dwPlatformId = UINT32_MAX;

  // The reader starts at HKEY_LOCAL_MACHINE.
  RegistryReader registry(ops, kKeyAllAccess);

  Text product;
  Text versionText;
  switch (version.dwPlatformId) {
    case kVerPlatformWin32s:
      product.Append("Windows 3.1");
      break;
    case kVerPlatformWin32Windows:
      // Opened and closed, nothing read: the version alone tells the 9x
      // family, and whether the open works changes nothing.
      registry.OpenKey("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
      registry.Release();
      description.Clear();
      description.Append(kWin9x);
      return;
    case kVerPlatformWin32Nt:
      registry.OpenKey("\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
      registry.ReadString("ProductName", product);
      registry.ReadString("CurrentVersion", versionText);
      break;
    default:
      break;
  }
  registry.Release();
  description.Clear();
  description.Append(product).Append(" (version ").Append(versionText).Append(')');
}

}  // namespace velmor
