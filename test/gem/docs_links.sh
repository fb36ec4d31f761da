#!/usr/bin/env bash
# The generated documentation has no dead links: `make docs` into a scratch folder, then every relative link
# and picture of the pages made from the Markdown files (README.md and the pages it links to) must name a
# file of that output, and a link to a place in a page an anchor there, in YARD's and in rdoc's. Non-zero
# on failure.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
RUBY="${RUBY:-ruby}"
TMP="$(mktemp -d "${TMPDIR:-/tmp}/velquinWrp-links.XXXXXX")"
trap 'rm -rf "$TMP"' EXIT

make -C "$ROOT" docs DOCS_DIR="$TMP/docs" PREREQS_CHECKED=1 STAGE_LOG_DIR="$TMP/logs" >"$TMP/make.log" 2>&1 ||
  { cat "$TMP/make.log" "$TMP"/logs/*.log >&2; echo "make docs failed" >&2; exit 1; }

"$RUBY" -e '
  dead = []
  checked = 0
  { "yard" => "file.*.html", "rdoc" => "**/*_md.html" }.each do |tool, pages|
    root = File.join(ARGV[0], tool)
    found = Dir.glob(pages, base: root)
    abort "#{tool}: no README page among #{found.inspect}" unless found.any? { |page| page.include?("README") }
    found.each do |page|
      html = File.read(File.join(root, page))
      html.scan(/<(?:a|img)\b[^>]*?\b(?:href|src)="([^"]*)"/).flatten.uniq.each do |link|
        next if link.empty? || link.start_with?("mailto:") || link.match?(/\A[a-z][a-z0-9+.-]*:/i)
        checked += 1
        path, fragment = link.split("#", 2)
        target = path.empty? ? File.join(root, page) : File.expand_path(path.sub(/\?.*\z/, ""), File.dirname(File.join(root, page)))
        if !File.exist?(target)
          dead << "#{tool}/#{page}: #{link}"
        elsif fragment && !fragment.empty? && target.end_with?(".html") && !File.read(target).match?(/\b(?:id|name)="#{Regexp.escape(fragment)}"/)
          dead << "#{tool}/#{page}: #{link} (no such anchor)"
        end
      end
    end
  end
  abort "dead links in the generated docs:\n  #{dead.join("\n  ")}" unless dead.empty?
  puts "generated docs: #{checked} relative links resolve in YARD and rdoc"' "$TMP/docs"

# What a reader of the HTML sees: every picture keeps its alt text, and no module or class page shows a note to
# maintainers or rdoc markup that neither tool resolved.
"$RUBY" -e '
  wrong = []
  { "yard" => ["file.*.html", "{VelquinWrp,VelquinWrp/TestIF,SWIG,VelquinWrpRing}.html"],
    "rdoc" => ["**/*_md.html", "{VelquinWrp,VelquinWrp/TestIF,SWIG,VelquinWrpRing}.html"] }.each do |tool, (pages, classes)|
    root = File.join(ARGV[0], tool)
    images = Dir.glob(pages, base: root).sum do |page|
      tags = File.read(File.join(root, page)).scan(/<img\b[^>]*>/)
      tags.reject { |tag| tag.match?(/\balt="[^"]+"/) }.each { |tag| wrong << "#{tool}/#{page}: #{tag} has no alt text" }
      tags.size
    end
    wrong << "#{tool}: no pictures in the pages" if images.zero?
    found = Dir.glob(classes, base: root)
    wrong << "#{tool}: class pages #{found.inspect}" unless found.size == 4
    found.each do |page|
      text = File.read(File.join(root, page)).gsub(/<[^>]*>/, "")
      ["read by the gemspec", "Never loaded", "API documentation of", "rdoc-ref:"].each do |note|
        wrong << "#{tool}/#{page} shows \"#{note}\"" if text.include?(note)
      end
      # The module and TestIF point to the Ractors section of the README, and the link leads there.
      next unless page.match?(/\AVelquinWrp(\/TestIF)?\.html\z/)
      target = File.read(File.join(root, page))[/href="([^"#]+)#label-Ractors"/, 1]
      target &&= File.expand_path(target, File.dirname(File.join(root, page)))
      wrong << "#{tool}/#{page} has no working link to the Ractors section of README.md" unless
        target && File.exist?(target) && File.read(target).include?(%(id="label-Ractors"))
    end
  end
  abort "the generated docs read wrong:\n  #{wrong.join("\n  ")}" unless wrong.empty?
  puts "generated docs: pictures keep their alt text, class pages show no maintainer notes and link the Ractors section"' "$TMP/docs"
