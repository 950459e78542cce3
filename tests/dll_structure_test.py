"""Structure of the shipped Zentrik.4DX, field by field, read with pefile."""
import struct
import sys
import unittest

import pefile

from facts import source_version

DLL_PATH = sys.argv.pop(1) if len(sys.argv) > 1 else "dist/Zentrik.bundle/Contents/Windows/Zentrik.4DX"


class ShippedDllStructure(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(DLL_PATH)

    def test_is_a_32_bit_x86_dll_that_can_move(self):
        pe = self.pe
        self.assertEqual(pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"])
        self.assertTrue(pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"])
        self.assertEqual(pe.OPTIONAL_HEADER.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE)
        relocs = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
        self.assertGreater(relocs.Size, 0)
        self.assertTrue(pe.DIRECTORY_ENTRY_BASERELOC)
        self.assertFalse(pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"])

    def test_declares_a_movable_no_execute_image_without_exception_handlers(self):
        # DYNAMIC_BASE 0x40, NX_COMPAT 0x100, NO_SEH 0x400.
        flags = self.pe.OPTIONAL_HEADER.DllCharacteristics
        for name, bit in (("DYNAMIC_BASE", 0x40), ("NX_COMPAT", 0x100), ("NO_SEH", 0x400)):
            self.assertTrue(flags & bit, name)

    def test_exports_only_FourDPack_as_ordinal_1(self):
        exports = self.pe.DIRECTORY_ENTRY_EXPORT
        self.assertEqual(exports.name, b"Zentrik.4DX")
        self.assertEqual([(s.name, s.ordinal) for s in exports.symbols], [(b"FourDPack", 1)])
        self.assertIsNone(exports.symbols[0].forwarder)

    def test_imports_nothing(self):
        self.assertEqual(getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", []), [])
        self.assertEqual(getattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []), [])
        self.assertEqual(getattr(self.pe, "DIRECTORY_ENTRY_TLS", None), None)

    def test_holds_nothing_after_its_sections_but_a_signature(self):
        # Unsigned, the file ends with its last section; signed, an Authenticode
        # certificate table (WIN_CERTIFICATE: length, revision 2.0, PKCS#7 type)
        # follows it and ends the file.
        pe = self.pe
        end = max(s.PointerToRawData + s.SizeOfRawData for s in pe.sections)
        table = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
        size = len(pe.__data__)
        if table.Size == 0:
            self.assertEqual(size, end)
        else:
            self.assertEqual((table.VirtualAddress, table.VirtualAddress + table.Size), (end, size))
            self.assertEqual(struct.unpack_from("<IHH", pe.__data__, end), (table.Size, 0x0200, 2))

    def test_version_resource(self):
        pe = self.pe
        versions = [e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries
                    if e.id == pefile.RESOURCE_TYPE["RT_VERSION"]]
        self.assertEqual(len(versions), 1)
        languages = [lang.id for name in versions[0].directory.entries for lang in name.directory.entries]
        self.assertEqual(languages, [0x040C])

        # The version src/version.rc defines, in each of the four places the resource holds it:
        # the numbers as two pairs of 16-bit halves, the texts with ", " between them.
        a, b, c, d = source_version()
        halves, text = (a << 16 | b, c << 16 | d), f"{a}, {b}, {c}, {d}".encode()
        fixed = pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), halves)
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), halves)
        self.assertEqual(fixed.FileFlagsMask, 0x3F)
        self.assertEqual(fixed.FileFlags, 0)
        self.assertEqual(fixed.FileOS, 0x40004)
        self.assertEqual(fixed.FileType, 2)

        info = {fi.Key: fi for fi in pe.FileInfo[0]}
        tables = info[b"StringFileInfo"].StringTable
        self.assertEqual([t.LangID for t in tables], [b"040c04b0"])
        self.assertEqual(tables[0].entries, {
            b"Comments": b"",
            b"CompanyName": b"Zentrik contributors",
            b"FileDescription": b"Zentrik",
            b"FileVersion": text,
            b"InternalName": b"Zentrik",
            b"LegalCopyright": b"Copyright (C) 2026 Zentrik contributors",
            b"LegalTrademarks": b"",
            b"OriginalFilename": b"Zentrik.4DX",
            b"PrivateBuild": b"",
            b"ProductName": b"Zentrik",
            b"ProductVersion": text,
            b"SpecialBuild": b"",
        })
        self.assertEqual([v.entry for v in info[b"VarFileInfo"].Var], [{b"Translation": "0x040c 0x04b0"}])


if __name__ == "__main__":
    unittest.main()
