// SPDX-License-Identifier: MIT
using System.Runtime.InteropServices;

namespace Korvane
{
    // The header's records as blittable structs: fixed byte arrays and 32-bit
    // words only, so the layout is the same for 32- and 64-bit processes and
    // the marshaller passes them by address without copying.

    /// <summary>PrinterInfo: the 104 bytes a printer tells about itself.</summary>
    [StructLayout(LayoutKind.Sequential, Size = KorvaneConstants.PRINTER_INFO_SIZE)]
    internal unsafe struct PrinterInfoBlock
    {
        internal fixed byte Bytes[KorvaneConstants.PRINTER_INFO_SIZE];
    }

    /// <summary>The head of a PrinterList block; PrinterInfo slots follow it.</summary>
    [StructLayout(LayoutKind.Sequential)]
    internal struct PrinterListHead
    {
        internal int Capacity;
        internal int Count;
    }

    /// <summary>PrinterPlace: where one list entry answered from, 96 bytes.</summary>
    [StructLayout(LayoutKind.Sequential, Size = 96)]
    internal unsafe struct PrinterPlaceBlock
    {
        internal int Family;
        internal fixed byte Address[16];
        internal uint InterfaceIndex;
        internal uint ArrivalTick;
        internal uint Reserved;
        internal fixed byte InterfaceName[KorvaneConstants.PD_INTERFACE_NAME_SIZE];
    }

    /// <summary>The head of a PrinterPlaces block; PrinterPlace slots follow it.</summary>
    [StructLayout(LayoutKind.Sequential)]
    internal struct PrinterPlacesHead
    {
        internal int Capacity;
        internal int Count;
    }

    /// <summary>InfoRequestList: a request message under construction.</summary>
    [StructLayout(LayoutKind.Sequential, Size = KorvaneConstants.REQUEST_LIST_SIZE)]
    internal unsafe struct InfoRequestListBlock
    {
        internal fixed byte Bytes[KorvaneConstants.REQUEST_LIST_SIZE];
    }

    /// <summary>SettingValueList: a setting-value message under construction.</summary>
    [StructLayout(LayoutKind.Sequential, Size = KorvaneConstants.REQUEST_LIST_SIZE)]
    internal unsafe struct SettingValueListBlock
    {
        internal fixed byte Bytes[KorvaneConstants.REQUEST_LIST_SIZE];
    }
}
