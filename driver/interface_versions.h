#pragma once
// The interface versions the driver speaks, all in this file. Where the driver
// implements or calls an interface through the OpenVR header's own class, that
// class's slots are only right at the header's version: configure
// (cmake/OpenVRInterfaceVersions.cmake, which reads this file) stops when the
// header used declares another. IVRServerDriverHost and IVRSettings are called
// through the driver's own declarations in driver/host_interfaces.h, because
// the installed header's are newer.

namespace morvane {

// Implemented by the driver.
inline constexpr const char* kServerTrackedDeviceProviderVersion = "IServerTrackedDeviceProvider_004";
inline constexpr const char* kTrackedDeviceServerDriverVersion = "ITrackedDeviceServerDriver_005";
inline constexpr const char* kDisplayComponentVersion = "IVRDisplayComponent_002";

// Asked of the runtime.
inline constexpr const char* kServerDriverHostVersion = "IVRServerDriverHost_005";
inline constexpr const char* kSettingsVersion = "IVRSettings_002";
inline constexpr const char* kPropertiesVersion = "IVRProperties_001";
inline constexpr const char* kDriverLogVersion = "IVRDriverLog_001";
inline constexpr const char* kDriverManagerVersion = "IVRDriverManager_001";
inline constexpr const char* kResourcesVersion = "IVRResources_001";
inline constexpr const char* kDriverInputVersion = "IVRDriverInput_003";

}  // namespace morvane
