# frozen_string_literal: true

# Loaded by YARD (.yardopts): links between the Markdown pages, such as README.md's to
# docs/object-convention.md, point at YARD's page of that file. The Markdown converter writes them as
# the file itself or as rdoc's page name (docs/object-convention_md.html); YARD names its pages
# file.object-convention.html, so without this the links are dead in YARD's output.
module VelquinWrpYardLinks
  def htmlify(text, markup = options.markup)
    html = super
    pages = (options.files || []).to_h { |file| [file.filename, file] }
    html.gsub(/href="(?:\.\/)?([^"#:]+?)(?:_md\.html|\.md)(#[^"]*)?"/) do
      page = pages["#{Regexp.last_match(1)}.md"]
      page ? %(href="#{url_for_file(page)}#{Regexp.last_match(2)}") : Regexp.last_match(0)
    end
  end
end
YARD::Templates::Helpers::HtmlHelper.prepend(VelquinWrpYardLinks)
