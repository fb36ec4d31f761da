# frozen_string_literal: true

# Records, at every build, what the velquin in use is by content, never by file date: an unpacked release
# (tar, dpkg, cp -p, rsync -a) keeps the vendor's older dates, so make would keep objects compiled against the
# old TestIF.h and an extension recording the old library. Each output is rewritten only when its content
# changes, so make and CMake rebuild exactly what depends on it. Shared by CMakeLists.txt and extconf.rb.
#   ruby velquin_identity.rb header TESTIF_H STAMP
#     STAMP: the SHA-256 of TestIF.h and of the other headers beside it; the binding's objects, which include
#     them, depend on it.
#   ruby velquin_identity.rb library LIBVELQUIN_SO|- IDENTITY_H SYMBOLS
#     IDENTITY_H: the library's identity (GNU build-id, else "sha256:" and its content hash), which the
#     extension compares at load with the libvelquin.so the process loaded ("-": the stand-in built in).
#     SYMBOLS: the library's C++ symbols, mangled and demangled, one pair a line, for a missing symbol's
#     LoadError on machines without binutils.
require "digest"
require "open3"

# Writes text to path unless the file already holds it.
def write_if_changed(path, text)
  return if File.exist?(path) && File.binread(path) == text

  File.binwrite("#{path}.tmp", text)
  File.rename("#{path}.tmp", path)
end

# The GNU build-id of an ELF file as hex, or nil: its note sections, read without binutils.
def build_id(path)
  elf = File.binread(path)
  return nil unless elf.start_with?("\x7fELF".b) && elf.bytesize > 64

  wide = elf.getbyte(4) == 2
  order = elf.getbyte(5) == 2 ? ">" : "<"
  word = wide ? "Q#{order}" : "L#{order}"
  half = "S#{order}"
  shoff = elf.unpack1(word, offset: wide ? 0x28 : 0x20)
  shentsize, shnum = elf.unpack("#{half}#{half}", offset: wide ? 0x3a : 0x2e)
  shnum.times do |i|
    at = shoff + (i * shentsize)
    break if at + shentsize > elf.bytesize
    next unless elf.unpack1("L#{order}", offset: at + 4) == 7 # SHT_NOTE

    offset, size = elf.unpack("#{word}#{word}", offset: at + (wide ? 0x18 : 0x10))
    id = note_build_id(elf.byteslice(offset, size).to_s, order)
    return id if id
  end
  nil
end

# The NT_GNU_BUILD_ID descriptor among the notes of one section, as hex.
def note_build_id(notes, order)
  pos = 0
  while pos + 12 <= notes.bytesize
    namesz, descsz, type = notes.unpack("L#{order}3", offset: pos)
    name_at = pos + 12
    desc_at = name_at + ((namesz + 3) & ~3)
    return notes.byteslice(desc_at, descsz).unpack1("H*") if type == 3 && notes.byteslice(name_at, 4) == "GNU\0"

    pos = desc_at + ((descsz + 3) & ~3)
  end
  nil
end

# Defined C++ symbols of the library with their readable names (nm and c++filt run here, on the build machine).
def symbol_table(path)
  names, status = Open3.capture2("nm", "-D", "--defined-only", "--format=posix", path)
  return "" unless status.success?

  mangled = names.lines.map { |line| line.split.first }.grep(/\A_Z/).uniq.sort
  readable, status = Open3.capture2("c++filt", stdin_data: mangled.join("\n"))
  return "" unless status.success?

  mangled.zip(readable.lines(chomp: true)).map { |pair| "#{pair.join("\t")}\n" }.join
end

# The identity the extension compares at load.
def library_identity(library)
  id = build_id(library)
  id ? "build-id:#{id}" : "sha256:#{Digest::SHA256.file(library).hexdigest}"
end

return unless $PROGRAM_NAME == __FILE__

mode, *args = ARGV
case mode
when "header"
  header, stamp = args
  abort "velquin_identity.rb: no TestIF.h at #{header}" unless header && File.file?(header)
  # Every header of velquin's folder, TestIF.h and those of other classes, by name and content.
  headers = Dir.glob("*.h", base: File.dirname(header)).sort
  write_if_changed(stamp, headers.map { |name| "#{Digest::SHA256.file(File.join(File.dirname(header), name)).hexdigest}  #{name}\n" }.join)
when "library"
  library, identity_h, symbols = args
  abort "usage: ruby velquin_identity.rb library LIBVELQUIN_SO|- IDENTITY_H SYMBOLS" unless symbols
  identity = if library == "-"
               ""
             else
               abort "velquin_identity.rb: no library at #{library}" unless File.file?(library)
               library_identity(library)
             end
  write_if_changed(identity_h, <<~HEADER)
    // Written by ext/velquinWrp/velquin_identity.rb: the libvelquin.so this extension was built against.
    #define VELQUIN_BUILT_AGAINST "#{identity}"
  HEADER
  write_if_changed(symbols, library == "-" ? "" : symbol_table(library))
else
  abort "usage: ruby velquin_identity.rb header TESTIF_H STAMP | library LIBVELQUIN_SO|- IDENTITY_H SYMBOLS"
end
