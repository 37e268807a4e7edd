// SPDX-License-Identifier: MIT
using System.Globalization;

namespace Korvane
{
    /// <summary>Which table of results a code belongs to.</summary>
    public enum ResultFamily
    {
        /// <summary>Results of the P_ calls.</summary>
        Session,
        /// <summary>Results of the list utilities (U_).</summary>
        List,
        /// <summary>Extended results of the Px_ calls.</summary>
        Extended,
    }

    /// <summary>One row of a result table: code, name, meaning.</summary>
    internal struct ResultName
    {
        internal readonly int Code;
        internal readonly string Name;
        internal readonly string Meaning;

        internal ResultName(int code, string name, string meaning)
        {
            Code = code;
            Name = name;
            Meaning = meaning;
        }
    }

    /// <summary>Names and meanings of result codes and Winsock numbers, from the
    /// generated tables (Generated.cs).</summary>
    internal static partial class ResultNames
    {
        internal static bool IsDeviceError(int code)
        {
            return code <= KorvaneConstants.XRC_DEVICE_ERROR && code >= -0x01FFFFFF;
        }

        internal static bool IsSocketError(int code)
        {
            return code <= KorvaneConstants.XRC_SOCKET_ERROR && code >= -0x03FFFFFF;
        }

        /// <summary>XRC_DETAIL: the low 24 bits of an extended code's magnitude.</summary>
        internal static int Detail(int code)
        {
            return (int)(unchecked((uint)-code) & 0x00FFFFFFu);
        }

        internal static ResultName Find(int code, ResultFamily family)
        {
            ResultName[] table = family == ResultFamily.Session ? Session
                : family == ResultFamily.List ? List : Extended;
            foreach (ResultName row in table)
                if (row.Code == code)
                    return row;
            if (family == ResultFamily.Extended && IsDeviceError(code))
                return new ResultName(code, "XRC_DEVICE_ERROR", DeviceMarkerMeaning);
            if (family == ResultFamily.Extended && IsSocketError(code))
                return new ResultName(code, "XRC_SOCKET_ERROR", SocketMarkerMeaning);
            if (code > 0)
                return new ResultName(code, code.ToString(CultureInfo.InvariantCulture),
                                      "an outcome of the call (a positive count or length)");
            return new ResultName(code, Hex(code), "not a result that this version of the library documents");
        }

        internal static ResultName FindWinsock(int number)
        {
            foreach (ResultName row in Winsock)
                if (row.Code == number)
                    return row;
            return new ResultName(number, "Winsock " + number.ToString(CultureInfo.InvariantCulture),
                                  "an error number without a Winsock name");
        }

        internal static string Hex(int code)
        {
            return "0x" + unchecked((uint)code).ToString("X8", CultureInfo.InvariantCulture);
        }
    }
}
